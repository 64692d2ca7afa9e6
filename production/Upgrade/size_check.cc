#include "Upgrade/size_check.h"

#include <fmt/printf.h>

#include <algorithm>
#include <exception>
#include <vector>

#include "Upgrade/production.h"
#include "Upgrade/script_translation.h"
#include "core/error.h"
#include "logger/logger.h"

namespace vrdl {

namespace {

std::string stripped(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

// The firmware object of the size check. The rebuild keeps no entry for a
// system image or tone SDFS too big for its partition; to tell by how much
// it exceeds, a rebuild that fails so runs once more keeping the oversize
// image, whose entry then has the free bytes of its partition (negative).
// It translates the package's download scripts as an upgrade would, so that
// the files they write at partitions, and the partitions they erase, are
// checked by the same rules; nothing is sent.
class SizeCheckImage : public Production {
 public:
  using Production::Production;

  const Bytes* Rebuild_FW() override {
    return measured([this] { return BaseImgcraft::Rebuild_FW(); });
  }
  const Bytes* Rebuild_ToneSdfs() override {
    return measured([this] { return BaseImgcraft::Rebuild_ToneSdfs(); });
  }

 private:
  template <class Rebuild>
  const Bytes* measured(Rebuild rebuild) {
    try {
      return rebuild();
    } catch (const Error& e) {
      if (std::string_view(e.what()) != "FW TOO BIG") throw;
      LOG.info("Rebuilding once more to measure the excess");
      keep_oversize_images = true;
      try {
        rebuild();
      } catch (const std::exception&) {
        // Measuring is a courtesy; the failure stands either way.
      }
      keep_oversize_images = false;
      throw;
    }
  }
};

// The name under which the rebuild stores the tone SDFS: item 0 of the one
// TONE_SDFS row when the package names one, else tone_file_name.
std::string tone_rebuild_name(BaseImgcraft& fw) {
  try {
    if (fw.KeyCount("TONE_SDFS") == 1) {
      const auto cell = fw.ParamKey("TONE_SDFS", 0);
      if (cell) {
        if (const auto* text = std::get_if<std::string>(&*cell)) {
          const std::string item = stripped(text->substr(0, text->find(',')));
          if (!item.empty()) return item;
        }
      }
    }
  } catch (const std::exception&) {
    // No table (or no package): the rebuild used the default name too.
  }
  return fw.tone_file_name;
}

// The entries in the order the rebuild stores them: the parameter file, the
// system image, the tone SDFS, then any other.
std::vector<std::string> report_order(const BaseImgcraft& fw, const std::string& tone) {
  std::vector<std::string> order;
  auto add = [&](const std::string& name) {
    if (fw.prebuild_filedata_dict.contains(name) &&
        std::find(order.begin(), order.end(), name) == order.end())
      order.push_back(name);
  };
  add(fw.param_file_name);
  add(fw.system_file_name);
  add(tone);
  for (const auto& [name, entry] : fw.prebuild_filedata_dict) add(name);
  return order;
}

// The download scripts that the package names: the product script, and the
// upgrade script when the package has one.
std::vector<std::string> script_keys(BaseImgcraft& fw) {
  std::vector<std::string> keys;
  for (const char* key : {"PRODUCT_CONFIG", "UPGRADE_CONFIG"}) {
    try {
      if (fw.KeyCount(key) > 0) keys.emplace_back(key);
    } catch (const std::exception&) {
      // No such table: the package has no such script.
    }
  }
  return keys;
}

// Translates each script with only the partition rules counting. A file too
// big for its partition is told as an excess; a range over a kept partition
// has been shown with its line, and the check fails with OPERATION FAIL.
void check_scripts(SizeCheckImage& image, FirmWareSizeResult& out) {
  image.partition_faults_only = true;
  image.error_info = ErrorTable{{"FW TOO BIG", 11}};
  for (const std::string& key : script_keys(image)) {
    try {
      image.VrdlScriptParse(key);
    } catch (const Error& e) {
      if (std::string_view(e.what()) == "FW TOO BIG" && image.oversize_file) {
        const partition_guard::Oversize& big = *image.oversize_file;
        image.SHOW(MSG_STATUS, fmt::sprintf("Exceed %d Bytes in %s", big.excess(), big.file));
        out.result = big.excess();
        out.file = big.file;
        return;
      }
      if (std::string_view(e.what()) == "OPERATION FAIL") {
        out.failure = e.what();
        out.failure_kind = error_kind(e);
        return;
      }
      // "NO valid upgrade command." and the like are the upgrade's to say.
    }
  }
}

}  // namespace

FirmWareSizeResult CheckFirmWareSize(const std::string& log_file, const std::string& script_dll,
                                     const std::string& fw) {
  Logger log(log_file);
  SizeCheckImage image(fw, 0, log);
  FirmWareSizeResult out;
  try {
    image.InitMaker(script_dll);
    image.ParseFW();
    image.Prepare_FW_Build();
  } catch (const std::exception& e) {
    out.failure = e.what();
    out.failure_kind = error_kind(e);
    log.warning(fmt::sprintf("%s(%s)", out.failure_kind, e.what()));
    image.SHOW(MSG_STATUS, e.what());
  }

  const std::string tone = tone_rebuild_name(image);
  for (const std::string& name : report_order(image, tone)) {
    const long long exceed = -image.prebuild_filedata_dict.at(name).free_bytes;
    if (exceed > 0) {
      image.SHOW(MSG_STATUS, fmt::sprintf("Exceed %d Bytes in %s", exceed, name));
      out.result = exceed;
      out.file = name;
      return out;
    }
  }
  if (!out.failure) {
    check_scripts(image, out);
    if (out.exceeds() || out.failure) return out;
  }
  const auto entry = image.prebuild_filedata_dict.find(tone);
  if (entry != image.prebuild_filedata_dict.end()) {
    image.SHOW(MSG_STATUS,
               fmt::sprintf("Still available for %d Bytes in %s", entry->second.free_bytes, tone));
    out.result = -entry->second.free_bytes;
    out.file = tone;
  }
  return out;
}

}  // namespace vrdl

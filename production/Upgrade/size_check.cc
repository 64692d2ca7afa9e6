#include "Upgrade/size_check.h"

#include <fmt/printf.h>

#include <algorithm>
#include <exception>
#include <vector>

#include "Imgcraft/base_imgcraft.h"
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
class SizeCheckImage : public BaseImgcraft {
 public:
  using BaseImgcraft::BaseImgcraft;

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

// Check_CMD: a command line judged before a run, so that a script that
// cannot run is refused before a port is opened and nothing reaches the
// device. It goes the runner's way (link settings first, then the composite
// commands, then the table commands with their parameter rules) and applies
// the checks the handlers and the command operations make themselves: the
// same parameter readers and range checks, the command record's field
// checks and the region check of the chunked writes.
#include <fmt/format.h>
#include <fmt/printf.h>

#include <functional>
#include <limits>
#include <map>

#include "cmdlane/cmdlane_defs.h"
#include "core/error.h"
#include "flashtalk/flashtalk.h"
#include "flashtalk/para.h"
#include "flashtalk/session_files.h"

namespace vrdl {

using namespace flashtalk_detail;

namespace {

constexpr const char* kMissingDataFile = "File %s NOT exist!";

// The record a command would send: its fields must fit, and a region that
// starts at `address` with `length` bytes must end within 32 bits.
template <class P, class L, class A>
void check_record(std::uint16_t vrdl_cmd, P cmd_para, L length, A address) {
  cmdlane_command(vrdl_cmd, cmd_para, length, address);
}
template <class A, class L>
void check_region(std::uint16_t vrdl_cmd, A address, L length) {
  cmdlane_check_region(vrdl_cmd, address, length);
}

// The bytes a data source (a file or a buffer) gives; for a file, that it
// can be read. `pad_to_words` as mwrite pads a file.
std::uint64_t source_length(const ParaList& para_list, std::size_t i, bool pad_to_words) {
  const Para* p = para_at(para_list, i);
  if (p) {
    if (const auto* bytes = std::get_if<Bytes>(p)) return bytes->size();
  }
  const auto* path = p ? std::get_if<std::string>(p) : nullptr;
  if (!path)
    throw Error(fmt::sprintf("%s: the data must be a file name or a buffer", para_name(para_list)),
                "ValueError");
  const std::uint64_t size = readable_file_size(*path, kMissingDataFile);
  return pad_to_words ? (size + 3) & ~std::uint64_t{3} : size;
}

void check_dump_target(const ParaList& para_list, std::size_t i, bool buffer_allowed) {
  if (read_target(para_list, i, buffer_allowed) == Target::file)
    check_dump_place(std::get<std::string>(para_list[i]));
}

// A mode name that the command's table must hold (text, upper-cased).
void check_mode(const ParaList& para_list, const std::map<std::string, int>& modes) {
  const Para* p = para_at(para_list, 1);
  const auto* text = p ? std::get_if<std::string>(p) : nullptr;
  if (!text) throw Error(fmt::sprintf("%s: the mode must be a name", para_name(para_list)), "ValueError");
  if (!modes.count(ascii_upper(*text)))
    throw Error(fmt::sprintf("%s: unknown mode %s", para_name(para_list), *text), "ValueError");
}

using ValueCheck = std::function<void(const Flashtalk&, const ParaList&)>;

// The value checks of each table command, after its parameters parsed.
const std::map<std::string, ValueCheck>& value_checks() {
  static const std::map<std::string, ValueCheck> checks = {
      {"version", [](const Flashtalk&, const ParaList&) {}},
      {"mread",
       [](const Flashtalk&, const ParaList& p) {
         const long long start = para_address(p, 1, "start_addr") & kWordMask;
         long long length = 0;
         check_dump_target(p, 3, true);
         if (read_target(p, 3, true) == Target::buffer) {
           length = static_cast<long long>(std::get<Bytes>(p[3]).size());
         } else {
           const long long asked = para_required_int(p, 2);
           check_range(p, "length", asked, 0, Flashtalk::kMaxReadLength);
           length = (asked + 3) / 4 * 4;
         }
         check_record(VRDL_READ_MEMORY, 0, length, start);
         check_region(VRDL_READ_MEMORY, start, length);
       }},
      {"mwrite",
       [](const Flashtalk&, const ParaList& p) {
         const long long start = para_address(p, 1, "start_addr") & kWordMask;
         check_region(VRDL_WRITE_MEMORY, start, source_length(p, 2, true));
       }},
      {"sinit", [](const Flashtalk&,
                   const ParaList& p) { check_record(VRDL_INIT_STORAGE, para_int_or(p, 1, 0), 0, 0); }},
      {"sclock",
       [](const Flashtalk&, const ParaList& p) {
         const long long frequency = para_int_or(p, 1, 0);
         if (frequency == 0) throw Error("NO storage frequency input!");
         check_record(VRDL_SET_STORAGE_CLK, 0, 0, frequency);
       }},
      {"ioctl",
       [](const Flashtalk& vrdl, const ParaList& p) {
         check_mode(p, vrdl.storage_ioctl_para_dict);
         check_record(VRDL_STORAGE_IOCTL, 0, ioctl_config_data(p).size(), 0);
       }},
      {"id",
       [](const Flashtalk&, const ParaList& p) {
         check_range(p, "id_length", para_int_or(p, 1, 4), 1, Flashtalk::kMaxInfoLength);
       }},
      {"sread",
       [](const Flashtalk&, const ParaList& p) {
         const long long start = para_address(p, 1, "start_addr");
         const long long length = para_required_int(p, 2);
         const long long partition = para_required_int(p, 3);
         check_dump_target(p, 4, false);
         check_range(p, "length", length, 0, Flashtalk::kMaxReadLength);
         check_record(VRDL_READ_STORAGE, partition, length, start);
         check_region(VRDL_READ_STORAGE, start, length);
       }},
      {"swrite",
       [](const Flashtalk&, const ParaList& p) {
         const long long start = para_address(p, 1, "start_addr") & kWordMask;
         const long long partition = para_required_int(p, 2);
         const std::uint64_t length = source_length(p, 3, false);
         check_record(VRDL_WRITE_STORAGE, partition, 0, start);
         check_region(VRDL_WRITE_STORAGE, start, length);
       }},
      {"serase",
       [](const Flashtalk&, const ParaList& p) {
         const long long start = para_address(p, 1, "start_addr");
         const long long length = para_int_or(p, 2, 1);
         check_record(VRDL_ERASE_STORAGE, para_int_or(p, 3, 0), length, start);
         check_region(VRDL_ERASE_STORAGE, start, length);
       }},
      {"call", [](const Flashtalk&, const ParaList& p) { para_address(p, 1, "address"); }},
      {"switch", [](const Flashtalk&, const ParaList& p) { para_address(p, 1, "address"); }},
      {"report",
       [](const Flashtalk&, const ParaList& p) {
         check_range(p, "result_length", para_int_or(p, 1, 4), 1, Flashtalk::kMaxInfoLength);
       }},
      {"rinfo",
       [](const Flashtalk& vrdl, const ParaList& p) {
         check_mode(p, vrdl.read_info_para_dict);
         check_range(p, "length", para_int(p, 2).value_or(0), std::numeric_limits<long long>::min(),
                     Flashtalk::kMaxInfoLength);
       }},
      {"disconnect",
       [](const Flashtalk&, const ParaList& p) {
         check_record(VRDL_TRANSACTION_FINISH, 0, 0, para_int_or(p, 2, 0));
       }},
  };
  return checks;
}

void check_composite(const std::string& name, const CmdLine& line) {
  if (name == "vrdl_switch") {
    // The stub is loaded with mwrite at the download address.
    if (line.size() < 4)
      throw Error("vrdl_switch: needs the stub, the download address and the run address", "ValueError");
    const long long download_addr = line_address(line, 2, "download_addr");
    line_address(line, 3, "run_addr");
    const ParaList load{std::string("mwrite"), download_addr,
                        std::holds_alternative<Bytes>(line[1]) ? Para(std::get<Bytes>(line[1]))
                                                               : Para(std::get<std::string>(line[1]))};
    check_region(VRDL_WRITE_MEMORY, download_addr & kWordMask, source_length(load, 2, true));
  } else if (name == "renew_flash_id") {
    if (line.size() < 2) throw Error("renew_flash_id: needs the flash ID table", "ValueError");
    if (const auto* path = std::get_if<std::string>(&line[1]))
      readable_file_size(*path, "ID file %s NOT exist!");
  }
  // verify_fw takes no parameters.
}

}  // namespace

void Flashtalk::Check_CMD(const CmdLine& cmd_list) const {
  if (cmd_list.empty()) throw Error("empty command line", "ValueError");
  const std::string setting = trimmed_name(cmd_list[0]);
  if (setting_cmd_Dict.count(setting)) {
    if (cmd_list.size() < 2) throw Error(fmt::format("setting {} has no value", setting), "ValueError");
    long long value = 0;
    try {
      value = token_to_int(cmd_list[1]);
    } catch (const std::exception& e) {
      throw Error(fmt::format("{}: {}", setting, e.what()), "ValueError");
    }
    check_setting(setting, value);
    return;
  }

  const std::string& written = std::get<std::string>(cmd_list[0]);
  const std::string name = ascii_lower(written);
  if (vrdl_composite_cmd_dict.count(name)) {
    check_composite(name, cmd_list);
    return;
  }
  const auto check = value_checks().find(name);
  if (!vrdl_cmd_dict.count(name) || check == value_checks().end())
    throw Error(fmt::format("unknown command {}", written), "ValueError");

  const VrdlParaRule& rule = para_rule(cmd_list);
  ParaList para_list;
  try {
    para_list = apply_para_rule(cmd_list, rule);
  } catch (const std::exception& e) {
    throw Error(fmt::format("{}: {} (wrong # args: should be \"{}\")", written, e.what(), rule.usage),
                "ValueError");
  }
  check->second(*this, para_list);
}

}  // namespace vrdl

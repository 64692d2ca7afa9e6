// Check_CMD: a command line judged before a run, so that a script that
// cannot run is refused before a port is opened and nothing reaches the
// device. It goes the runner's way (link settings first, then the commands
// of the table with their parameter rules) and applies what the table
// declares of each command: the checks the command makes itself (values,
// alignment), the mode names it knows, and the files it reads and writes.
#include <fmt/format.h>
#include <fmt/printf.h>

#include "cmdlane/cmdlane_defs.h"
#include "core/error.h"
#include "flashtalk/command_table.h"
#include "flashtalk/flashtalk.h"
#include "flashtalk/para.h"
#include "flashtalk/session_files.h"

namespace vrdl {

using namespace flashtalk_detail;

namespace {

// A mode name that the command's table must hold: at run time the command
// would fail without sending anything.
void check_mode(const CommandRow& row, const ParaList& p) {
  if (!row.modes) return;
  const std::string& mode = std::get<std::string>(p[row.mode_at]);
  if (!row.modes->count(ascii_upper(mode)))
    throw Error(fmt::sprintf("%s: unknown mode %s", para_name(p), mode), "ValueError");
}

// The data file must exist and be readable, and fill a region within the
// 32-bit address space; the dump file's place must allow one.
void check_files(const CommandRow& row, const ParaList& p) {
  if (const Para* data = row.files.data ? para_at(p, row.files.data) : nullptr) {
    if (const auto* path = std::get_if<std::string>(data)) {
      const std::string missing(row.missing_data);
      std::uint64_t size = readable_file_size(*path, missing.c_str());
      if (row.region) {
        if (row.region->pad_to_words) size = (size + 3) & ~std::uint64_t{3};
        const long long address = para_number(p, row.region->start_at).value_or(0);
        cmdlane_check_region(row.region->vrdl_cmd, address, size);
      }
    }
  }
  if (row.files.dump && read_target(p, row.files.dump, true) == Target::file)
    check_dump_place(std::get<std::string>(p[row.files.dump]));
}

}  // namespace

void Flashtalk::Check_CMD(const CmdLine& cmd_list) {
  if (cmd_list.empty()) throw Error("empty command line", "ValueError");
  if (is_setting(trimmed_name(cmd_list[0]))) {
    setting_value(cmd_list);
    return;
  }

  const std::string& written = std::get<std::string>(cmd_list[0]);
  const CommandRow* row = find_command(written);
  if (!row) throw Error(fmt::format("unknown command {}", written), "ValueError");

  ParaList para_list;
  if (row->composite) {
    para_list = as_para_list(cmd_list);
  } else {
    try {
      para_list = apply_para_rule(cmd_list, row->rule);
    } catch (const std::exception& e) {
      throw Error(fmt::format("{}: {} (wrong # args: should be \"{}\")", written, e.what(), row->rule.usage),
                  "ValueError");
    }
  }
  check_command_values(para_list);
  check_mode(*row, para_list);
  check_files(*row, para_list);
}

}  // namespace vrdl

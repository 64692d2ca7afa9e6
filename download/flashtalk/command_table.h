// The command language declared once: for each command its parameter rule,
// the files it reads and writes, its value checks and its alignment rule,
// and its handler. The session's tables (Flashtalk's constructor), the
// dispatcher, the check of a script before a run (Flashtalk::Check_CMD), the
// handlers' own refusals and the guard of the run's files (dump_guard.h)
// all read it, so that a rule changed here holds everywhere at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flashtalk/command_list.h"
#include "flashtalk/flashtalk.h"

namespace vrdl::flashtalk_detail {

// Where a command line names a file, as token positions of the line (0:
// none). `data` is a file the command reads and sends, `dump` one it
// creates or replaces with what it read from the device.
struct FilePlaces {
  std::size_t data = 0;
  std::size_t dump = 0;
};

// A data source (a file, or a caller's buffer) that a command writes to the
// device from a start address: the region it fills must fit the 32-bit
// address space.
struct DataRegion {
  std::size_t start_at = 0;    // token position of the start address
  std::uint16_t vrdl_cmd = 0;  // the command record it is sent with
  bool pad_to_words = false;   // a file's length rounded up to whole words (mwrite)
};

struct CommandRow {
  std::string_view name;
  bool composite = false;
  // Table commands (composite false).
  int feature_bit = 0;
  double timeout = 1;
  CmdResult (Flashtalk::*handler)(ParaList&) = nullptr;
  std::string_view failure_text;
  Flashtalk::VrdlParaRule rule;
  // Composite commands.
  CmdResult (Flashtalk::*operation)(const CmdLine&) = nullptr;
  // Files.
  FilePlaces files;
  std::optional<DataRegion> region;
  // The text of the fault when the data file does not exist.
  std::string_view missing_data = "File %s NOT exist!";
  // The token position of a start address that the command would round
  // down to a word; 0: the command sends its start as given.
  std::size_t aligned_start = 0;
  std::string_view aligned_field = "start_addr";
  // The token position of a mode name that `modes` must hold (upper-cased);
  // 0: none.
  std::size_t mode_at = 0;
  const std::map<std::string, int>* modes = nullptr;
  // The checks of the values the command would send, on its parameter list
  // (a table command's as its rule parsed it; a composite's the tokens as
  // written). Throws Error naming the command and the value.
  void (*check)(const ParaList& para_list) = nullptr;
};

// Every command of the language: the 15 table commands in table order, then
// the composite commands.
const std::vector<CommandRow>& command_table();
// The command named `name` (matched without regard to case), or none.
const CommandRow* find_command(std::string_view name);

// The mode names of ioctl, rinfo and disconnect, and their codes.
const std::map<std::string, int>& storage_ioctl_modes();
const std::map<std::string, int>& read_info_modes();
const std::map<std::string, int>& disconnect_types();

// Where `line` names its files (an mread or sread's dump file, the data
// file of mwrite, swrite, vrdl_switch and renew_flash_id). A line that names
// no command of the table names none.
FilePlaces file_places(const CmdLine& line);

// The checks that a command makes itself before anything is sent, whoever
// calls it: its value checks and its alignment rule. `para_list` is the
// handler's parameter list (element 0 the name as written).
void check_command_values(const ParaList& para_list);

// The names of the link settings ("payload", "baudrate", "reboot",
// "transparent"), as the link's setting_cmd_Dict has them.
bool is_setting(std::string_view name);
// The value of the setting line `line` (token 0 its trimmed name): token 1
// as an integer in the setting's range. Throws Error (kind "ValueError")
// "setting NAME has no value", "NAME: invalid integer: ..." or the range
// fault of check_setting.
long long setting_value(const CmdLine& line);

}  // namespace vrdl::flashtalk_detail

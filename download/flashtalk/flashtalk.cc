/*
 * Builds the tables that drive the command language and holds helpers for time-outs and file
 * checksums. A static list of rows is the common source: the constructor turns each row into an
 * entry of vrdl_cmd_dict, which says how a command runs, and one of vrdl_cmd_para_dict, which says
 * how its line is parsed. cmd_timeout later reads the first of these, so a time-out changed there
 * counts from the next lookup.
 */
#include "flashtalk/flashtalk.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "core/error.h"
#include "flashtalk/para.h"

namespace vrdl {

using flashtalk_detail::ascii_lower;

namespace {

using Method = CmdResult (Flashtalk::*)(ParaList&);

// The rows fill these members by position, so the order here and in the rows must stay the same.
struct CommandRow {
  const char* name;
  int feature_bit;
  double timeout;
  Method handler;
  const char* failure_text;
  std::size_t min_tokens;
  const char* usage;
  std::vector<bool> convert;
};

constexpr bool no = false;
constexpr bool yes = true;

// The command language: one row per table command, in table order.
const std::vector<CommandRow>& command_rows() {
  // Names must be lower case, because lookups lower-case the name they search for. The last column
  // is indexed by token position with the name at 0: for mread, tokens 1 and 2 become integers and
  // the file name stays text. It may be longer than the line, and apply_para_rule then fills the
  // gap with empty parameters.
  static const std::vector<CommandRow> rows = {
      {"version", 1, 1, &Flashtalk::Get_VRDL_Version, "OPERATION FAIL", 1, "version", {no}},
      {"mread", 2, 2, &Flashtalk::Read_Stub_Memory, "OPERATION FAIL", 3, "mread start_addr length [save_file]",
       {no, yes, yes, no}},
      {"mwrite", 3, 2, &Flashtalk::Write_Stub_Memory, "OPERATION FAIL", 3, "mwrite start_addr data/sourcefile",
       {no, yes, no}},
      {"sinit", 4, 5, &Flashtalk::Init_Storage, "NO_FLASH_ATTATCHED", 1, "sinit [int_para]", {no, yes}},
      {"sclock", 5, 1, &Flashtalk::Set_Storage_Clock, "OPERATION FAIL", 2, "sclock frequency", {no, yes}},
      {"ioctl", 6, 40, &Flashtalk::Storage_IOCtl, "OPERATION FAIL", 2, "ioctl mode [config_data]", {no, no}},
      {"id", 7, 1, &Flashtalk::Read_Storage_ChipID, "OPERATION FAIL", 1, "id [id_length]", {no, yes}},
      {"sread", 8, 3, &Flashtalk::Read_Stub_Storage, "OPERATION FAIL", 4,
       "sread start_addr length partition [save_file]", {no, yes, yes, yes, no}},
      {"swrite", 9, 3, &Flashtalk::Write_Stub_Storage, "OPERATION FAIL", 4,
       "swrite start_addr partition data/source_file", {no, yes, yes, no, yes}},
      {"serase", 10, 10, &Flashtalk::Erase_Storage, "OPERATION FAIL", 4,
       "serase start_addr erase_length storage_partition", {no, yes, yes, yes}},
      {"call", 11, 1, &Flashtalk::Call_Function, "OPERATION FAIL", 2, "call address", {no, yes}},
      {"report", 12, 1, &Flashtalk::Report_Result, "OPERATION FAIL", 2, "report result_length", {no, yes}},
      {"switch", 13, 1, &Flashtalk::Switch_Function, "OPERATION FAIL", 2, "switch address", {no, yes}},
      {"rinfo", 14, 1, &Flashtalk::Read_Storage_Info, "OPERATION FAIL", 3, "rinfo mode length", {no, no, yes}},
      {"disconnect", 15, 1, &Flashtalk::Disconnect_VRDL, "OPERATION FAIL", 1, "disconnect [type] [para]",
       {no, no, yes}},
  };
  return rows;
}

}  // namespace

Flashtalk::Flashtalk(Logger& log) : Cmdlane_Protocol(log) {
  // Calling an empty std::function throws std::bad_function_call, so these do-nothing defaults let
  // a hook be called without a test.
  progress_hint = [](int) {};
  CheckFWSize = [](long long) {};
  AffirmPatchVersion = [](int, int) {};

  // Handlers are bound to this object: each object has its own tables, and
  // a table entry can be replaced without touching another object.
  for (const CommandRow& row : command_rows()) {
    const Method m = row.handler;
    // The command starts as unsupported, and run_command refuses it until Open_Vrdl finds its
    // feature bit. The handler keeps a plain pointer to this object, so the entry is good only
    // while the object lives.
    vrdl_cmd_dict[row.name] = VrdlCmdEntry{row.feature_bit, false, row.timeout,
                                           [this, m](ParaList& para_list) { return (this->*m)(para_list); },
                                           row.failure_text};
    vrdl_cmd_para_dict[row.name] = VrdlParaRule{row.min_tokens, row.usage, row.convert};
  }

  // These have no feature bit and no parameter rule: run_command looks in this table first and
  // passes the line on unparsed.
  vrdl_composite_cmd_dict["vrdl_switch"] = [this](const CmdLine& line) { return VRDL_Switch(line); };
  vrdl_composite_cmd_dict["verify_fw"] = [this](const CmdLine& line) { return Verify_FW(line); };
  vrdl_composite_cmd_dict["renew_flash_id"] = [this](const CmdLine& line) { return Update_ID_Table(line); };

  storage_ioctl_para_dict = {{"FW_UPGRADE_ENTER", 0}, {"FW_UPGRADE_EXIT", 1}, {"IDTABLE_UPDATE", 4}, {"FW_CHECK", 64}};
  read_info_para_dict = {{"READ_SYSDISK_SIZE", 128}, {"READ_PACKAGE_ID", 129}, {"READ_SOFTLOCK_ID", 130}};
  disconnect_para_dict = {{"CONTINUE", 0}, {"REBOOT", 1}, {"SHUTDOWN", 2}};

  nor_id_item.assign(128, 0);
}

// The parameter list keeps the operator's spelling, hence the lower-casing: "MREAD" finds mread, 2
// s unless its entry was changed.
double Flashtalk::cmd_timeout(const ParaList& para_list) const {
  const std::string name = ascii_lower(flashtalk_detail::para_name(para_list));
  const auto it = vrdl_cmd_dict.find(name);
  if (it == vrdl_cmd_dict.end()) throw Error(fmt::format("no command {} in the command table", name), "ValueError");
  return it->second.timeout;
}

double Flashtalk::serase_timeout(long long erase_length, double table_timeout) {
  // Erasing takes time per MiB on the device; small erases keep the
  // command's own time-out, and nothing waits more than 100 s.
  const long long per_mib = (erase_length / 0x100000) * 5;
  // The division drops the fraction: 0x280000 bytes (2.5 MiB) give 2 * 5 = 10 s, while 0xFFFFF
  // bytes give 0 and so the table's value. The cap first bites at 21 MiB, where 105 becomes 100.
  if (per_mib == 0) return table_timeout;
  return per_mib > 100 ? 100 : static_cast<double>(per_mib);
}

std::uint32_t Flashtalk::calc_file_crc32(const std::string& input_file) {
  const int fd = ::open(input_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(fmt::format("cannot open {}: {}", input_file, std::strerror(errno)), "IOError");
  Bytes block(1 << 20);
  // 0 is zlib's starting value, and each block's result seeds the next call, so the block size
  // does not affect the checksum.
  uLong crc = 0;
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    // A signal may interrupt the read before any data arrives; it is then simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error text is taken before the close, which may itself change errno.
      const std::string why = std::strerror(errno);
      ::close(fd);
      throw Error(fmt::format("cannot read {}: {}", input_file, why), "IOError");
    }
    if (n == 0) break;
    crc = crc32_z(crc, block.data(), static_cast<z_size_t>(n));
  }
  ::close(fd);
  return static_cast<std::uint32_t>(crc & 0xFFFFFFFFu);
}

}  // namespace vrdl

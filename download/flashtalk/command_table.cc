#include "flashtalk/command_table.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <limits>

#include "cmdlane/cmdlane_defs.h"
#include "core/error.h"
#include "flashtalk/para.h"

namespace vrdl::flashtalk_detail {

namespace {

constexpr bool no = false;
constexpr bool yes = true;

const std::map<std::string, int> kStorageIoctlModes = {
    {"FW_UPGRADE_ENTER", 0}, {"FW_UPGRADE_EXIT", 1}, {"IDTABLE_UPDATE", 4}, {"FW_CHECK", 64}};
const std::map<std::string, int> kReadInfoModes = {
    {"READ_SYSDISK_SIZE", 128}, {"READ_PACKAGE_ID", 129}, {"READ_SOFTLOCK_ID", 130}};
const std::map<std::string, int> kDisconnectTypes = {{"CONTINUE", 0}, {"REBOOT", 1}, {"SHUTDOWN", 2}};

// The record a command would send: its fields must fit, and a region that
// starts at `address` with `length` bytes must end within 32 bits.
template <class P, class L, class A>
void check_record(std::uint16_t vrdl_cmd, P cmd_para, L length, A address) {
  cmdlane_command(vrdl_cmd, cmd_para, length, address);
}

// A data source must be a file name or a buffer; a buffer's region is
// known here, a file's once its size is (Check_CMD, the handler's loading).
void check_source(const ParaList& p, std::size_t i, std::uint16_t vrdl_cmd, long long start) {
  const Para* source = para_at(p, i);
  if (source) {
    if (const auto* bytes = std::get_if<Bytes>(source)) {
      cmdlane_check_region(vrdl_cmd, start, bytes->size());
      return;
    }
  }
  if (!source || !std::holds_alternative<std::string>(*source))
    throw Error(fmt::sprintf("%s: the data must be a file name or a buffer", para_name(p)), "ValueError");
}

// A mode or type name must be text.
void check_mode_is_name(const ParaList& p) {
  const Para* mode = para_at(p, 1);
  if (!mode || !std::holds_alternative<std::string>(*mode))
    throw Error(fmt::sprintf("%s: the mode must be a name", para_name(p)), "ValueError");
}

// Token `i` of a composite's line as written: a device address.
long long composite_address(const ParaList& p, std::size_t i, std::string_view field) {
  const std::optional<long long> number = para_number(p, i);
  if (!number) throw Error(fmt::format("{}: {} must be a number", para_name(p), field), "ValueError");
  const long long address = *number;
  check_range(para_name(p), field, address, 0, kMaxAddress);
  return address;
}

void check_version(const ParaList&) {}

void check_mread(const ParaList& p) {
  const long long start = para_address(p, 1, "start_addr");
  long long length = 0;
  if (read_target(p, 3, true) == Target::buffer) {
    length = static_cast<long long>(std::get<Bytes>(p[3]).size());
  } else {
    const long long asked = para_required_int(p, 2);
    check_range(p, "length", asked, 0, Flashtalk::kMaxReadLength);
    length = (asked + 3) / 4 * 4;  // the read length rounds up
  }
  check_record(VRDL_READ_MEMORY, 0, length, start);
  cmdlane_check_region(VRDL_READ_MEMORY, start, length);
}

void check_mwrite(const ParaList& p) {
  check_source(p, 2, VRDL_WRITE_MEMORY, para_address(p, 1, "start_addr"));
}

void check_sinit(const ParaList& p) { check_record(VRDL_INIT_STORAGE, para_int_or(p, 1, 0), 0, 0); }

void check_sclock(const ParaList& p) {
  const long long frequency = para_int_or(p, 1, 0);
  if (frequency == 0) throw Error("NO storage frequency input!");
  check_record(VRDL_SET_STORAGE_CLK, 0, 0, frequency);
}

void check_ioctl(const ParaList& p) {
  check_mode_is_name(p);
  check_record(VRDL_STORAGE_IOCTL, 0, ioctl_config_data(p).size(), 0);
}

void check_id(const ParaList& p) {
  check_range(p, "id_length", para_int_or(p, 1, 4), 1, Flashtalk::kMaxInfoLength);
}

void check_sread(const ParaList& p) {
  const long long start = para_address(p, 1, "start_addr");
  const long long length = para_required_int(p, 2);
  const long long partition = para_required_int(p, 3);
  read_target(p, 4, false);
  check_range(p, "length", length, 0, Flashtalk::kMaxReadLength);
  check_record(VRDL_READ_STORAGE, partition, length, start);
  cmdlane_check_region(VRDL_READ_STORAGE, start, length);
}

void check_swrite(const ParaList& p) {
  const long long start = para_address(p, 1, "start_addr");
  const long long partition = para_required_int(p, 2);
  check_record(VRDL_WRITE_STORAGE, partition, 0, start);
  check_source(p, 3, VRDL_WRITE_STORAGE, start);
}

void check_serase(const ParaList& p) {
  const long long start = para_int_or(p, 1, 0);
  check_range(p, "start_addr", start, 0, kMaxAddress);
  const long long length = para_int_or(p, 2, 1);
  check_record(VRDL_ERASE_STORAGE, para_int_or(p, 3, 0), length, start);
  cmdlane_check_region(VRDL_ERASE_STORAGE, start, length);
}

void check_address(const ParaList& p) { para_address(p, 1, "address"); }

void check_report(const ParaList& p) {
  check_range(p, "result_length", para_int_or(p, 1, 4), 1, Flashtalk::kMaxInfoLength);
}

void check_rinfo(const ParaList& p) {
  check_mode_is_name(p);
  check_range(p, "length", para_int(p, 2).value_or(0), std::numeric_limits<long long>::min(),
              Flashtalk::kMaxInfoLength);
}

void check_disconnect(const ParaList& p) {
  check_record(VRDL_TRANSACTION_FINISH, 0, 0, para_int_or(p, 2, 0));
}

void check_vrdl_switch(const ParaList& p) {
  if (p.size() < 4)
    throw Error("vrdl_switch: needs the stub, the download address and the run address", "ValueError");
  const long long download_addr = composite_address(p, 2, "download_addr");
  composite_address(p, 3, "run_addr");
  check_source(p, 1, VRDL_WRITE_MEMORY, download_addr);
}

void check_renew_flash_id(const ParaList& p) {
  if (p.size() < 2) throw Error("renew_flash_id: needs the flash ID table", "ValueError");
}

void check_verify_fw(const ParaList&) {}

CommandRow table_command(std::string_view name, int feature_bit, double timeout,
                         CmdResult (Flashtalk::*handler)(ParaList&), std::string_view failure_text,
                         Flashtalk::VrdlParaRule rule, void (*check)(const ParaList&)) {
  CommandRow row;
  row.name = name;
  row.feature_bit = feature_bit;
  row.timeout = timeout;
  row.handler = handler;
  row.failure_text = failure_text;
  row.rule = std::move(rule);
  row.check = check;
  return row;
}

CommandRow composite_command(std::string_view name, CmdResult (Flashtalk::*operation)(const CmdLine&),
                             void (*check)(const ParaList&)) {
  CommandRow row;
  row.name = name;
  row.composite = true;
  row.operation = operation;
  row.check = check;
  return row;
}

std::vector<CommandRow> build_table() {
  using F = Flashtalk;
  std::vector<CommandRow> t;
  t.push_back(table_command("version", 1, 1, &F::Get_VRDL_Version, "OPERATION FAIL", {1, "version", {no}},
                            check_version));

  CommandRow mread =
      table_command("mread", 2, 2, &F::Read_Stub_Memory, "OPERATION FAIL",
                    {3, "mread start_addr length [save_file]", {no, yes, yes, no}}, check_mread);
  mread.files.dump = 3;
  mread.aligned_start = 1;
  t.push_back(mread);

  CommandRow mwrite = table_command("mwrite", 3, 2, &F::Write_Stub_Memory, "OPERATION FAIL",
                                    {3, "mwrite start_addr data/sourcefile", {no, yes, no}}, check_mwrite);
  mwrite.files.data = 2;
  mwrite.region = DataRegion{1, VRDL_WRITE_MEMORY, true};
  mwrite.aligned_start = 1;
  t.push_back(mwrite);

  t.push_back(table_command("sinit", 4, 5, &F::Init_Storage, "NO_FLASH_ATTATCHED",
                            {1, "sinit [int_para]", {no, yes}}, check_sinit));
  t.push_back(table_command("sclock", 5, 1, &F::Set_Storage_Clock, "OPERATION FAIL",
                            {2, "sclock frequency", {no, yes}}, check_sclock));

  CommandRow ioctl = table_command("ioctl", 6, 40, &F::Storage_IOCtl, "OPERATION FAIL",
                                   {2, "ioctl mode [config_data]", {no, no}}, check_ioctl);
  ioctl.mode_at = 1;
  ioctl.modes = &kStorageIoctlModes;
  t.push_back(ioctl);

  t.push_back(table_command("id", 7, 1, &F::Read_Storage_ChipID, "OPERATION FAIL",
                            {1, "id [id_length]", {no, yes}}, check_id));

  CommandRow sread = table_command(
      "sread", 8, 3, &F::Read_Stub_Storage, "OPERATION FAIL",
      {4, "sread start_addr length partition [save_file]", {no, yes, yes, yes, no}}, check_sread);
  sread.files.dump = 4;
  t.push_back(sread);

  CommandRow swrite = table_command(
      "swrite", 9, 3, &F::Write_Stub_Storage, "OPERATION FAIL",
      {4, "swrite start_addr partition data/source_file", {no, yes, yes, no, yes}}, check_swrite);
  swrite.files.data = 3;
  swrite.region = DataRegion{1, VRDL_WRITE_STORAGE, false};
  swrite.aligned_start = 1;
  t.push_back(swrite);

  t.push_back(table_command("serase", 10, 10, &F::Erase_Storage, "OPERATION FAIL",
                            {4, "serase start_addr erase_length storage_partition", {no, yes, yes, yes}},
                            check_serase));
  t.push_back(table_command("call", 11, 1, &F::Call_Function, "OPERATION FAIL",
                            {2, "call address", {no, yes}}, check_address));
  t.push_back(table_command("report", 12, 1, &F::Report_Result, "OPERATION FAIL",
                            {2, "report result_length", {no, yes}}, check_report));
  t.push_back(table_command("switch", 13, 1, &F::Switch_Function, "OPERATION FAIL",
                            {2, "switch address", {no, yes}}, check_address));

  CommandRow rinfo = table_command("rinfo", 14, 1, &F::Read_Storage_Info, "OPERATION FAIL",
                                   {3, "rinfo mode length", {no, no, yes}}, check_rinfo);
  rinfo.mode_at = 1;
  rinfo.modes = &kReadInfoModes;
  t.push_back(rinfo);

  t.push_back(table_command("disconnect", 15, 1, &F::Disconnect_VRDL, "OPERATION FAIL",
                            {1, "disconnect [type] [para]", {no, no, yes}}, check_disconnect));

  // The stub is loaded with mwrite at the download address.
  CommandRow vrdl_switch = composite_command("vrdl_switch", &F::VRDL_Switch, check_vrdl_switch);
  vrdl_switch.files.data = 1;
  vrdl_switch.region = DataRegion{2, VRDL_WRITE_MEMORY, true};
  vrdl_switch.aligned_start = 2;
  vrdl_switch.aligned_field = "download_addr";
  t.push_back(vrdl_switch);

  t.push_back(composite_command("verify_fw", &F::Verify_FW, check_verify_fw));

  CommandRow renew = composite_command("renew_flash_id", &F::Update_ID_Table, check_renew_flash_id);
  renew.files.data = 1;
  renew.missing_data = "ID file %s NOT exist!";
  t.push_back(renew);
  return t;
}

// A start address that the command would round down to a word: the data
// would land before the place the line names, over the bytes there.
void check_aligned_start(const CommandRow& row, const ParaList& p) {
  if (row.aligned_start == 0) return;
  const std::optional<long long> start = para_number(p, row.aligned_start);
  if (!start) return;  // the value checks name what is missing
  const long long address = *start;
  if (address & 3)
    throw Error(fmt::format("{}: {} 0x{:x} is not word-aligned: the command would start at 0x{:x}",
                            para_name(p), row.aligned_field, address, address & kWordMask),
                "ValueError");
}

}  // namespace

const std::vector<CommandRow>& command_table() {
  static const std::vector<CommandRow> table = build_table();
  return table;
}

const CommandRow* find_command(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (const CommandRow& row : command_table())
    if (row.name == lower) return &row;
  return nullptr;
}

const std::map<std::string, int>& storage_ioctl_modes() { return kStorageIoctlModes; }
const std::map<std::string, int>& read_info_modes() { return kReadInfoModes; }
const std::map<std::string, int>& disconnect_types() { return kDisconnectTypes; }

FilePlaces file_places(const CmdLine& line) {
  if (line.empty() || !std::holds_alternative<std::string>(line[0])) return {};
  const CommandRow* row = find_command(trimmed_name(line[0]));
  return row ? row->files : FilePlaces{};
}

void check_command_values(const ParaList& para_list) {
  const CommandRow* row = find_command(para_name(para_list));
  if (!row) throw Error(fmt::format("unknown command {}", para_name(para_list)), "ValueError");
  row->check(para_list);
  check_aligned_start(*row, para_list);
}

bool is_setting(std::string_view name) {
  return name == "payload" || name == "baudrate" || name == "reboot" || name == "transparent";
}

long long setting_value(const CmdLine& line) {
  const std::string name = trimmed_name(line.at(0));
  if (line.size() < 2) throw Error(fmt::format("setting {} has no value", name), "ValueError");
  long long value = 0;
  try {
    value = token_to_int(line[1]);
  } catch (const std::exception& e) {
    throw Error(fmt::format("{}: {}", name, e.what()), "ValueError");
  }
  check_setting(name, value);
  return value;
}

}  // namespace vrdl::flashtalk_detail

// The composite commands vrdl_switch, renew_flash_id and verify_fw: short
// procedures built from the table handlers and link operations, called by
// the dispatcher with the command line as written.
#include <fmt/printf.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/clock.h"
#include "core/error.h"
#include "flashtalk/command_table.h"
#include "flashtalk/flashtalk.h"
#include "flashtalk/para.h"

namespace vrdl {

namespace {

constexpr std::size_t kFlashIdRecordSize = 128;
constexpr std::size_t kChipIdPatternSize = 4;
constexpr std::uint8_t kMatchAnyByte = 0xFF;
constexpr long long kSectorSize = 512;
// Time-out of the call that starts an old stub: the stub never answers it,
// since it takes the device over at once.
constexpr double kStubCallTimeout = 0.2;
// The new stub needs a moment to come up before it hears a connect.
constexpr double kStubStartWait = 0.1;
constexpr int kReconnectTries = 3;
// The last link protocol version whose stubs are started with call.
constexpr LinkwireVersion kLastCallStartVersion{0x01, 0x20};

// The whole regular file at `path`, or Error (kind "IOError") naming it.
Bytes read_whole_file(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) throw Error(fmt::sprintf("cannot open ID file %s", path), "IOError");
  Bytes data;
  std::uint8_t block[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(block, 1, sizeof block, f.get());
    data.insert(data.end(), block, block + n);
    if (n < sizeof block) break;
  }
  if (std::ferror(f.get())) throw Error(fmt::sprintf("cannot read ID file %s", path), "IOError");
  return data;
}

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

CmdResult Flashtalk::VRDL_Switch(const CmdLine& para_list) {
  // A device switched into download mode by other means already runs its
  // stub: nothing is loaded.
  if (!vrdl_switch_support) return true;
  flashtalk_detail::check_command_values(flashtalk_detail::as_para_list(para_list));
  const Para stub = flashtalk_detail::as_para(para_list[1]);
  const long long download_addr = flashtalk_detail::line_address(para_list, 2, "download_addr");
  const long long run_addr = flashtalk_detail::line_address(para_list, 3, "run_addr");

  if (!vrdl_cmd_dict.at("mwrite").supported) return false;
  ParaList load{std::string("mwrite"), download_addr, stub};
  if (!Write_Stub_Memory(load)) return false;

  if (protocol_version <= kLastCallStartVersion && vrdl_cmd_dict.at("call").supported) {
    // The stub takes the device over before it could answer: a short
    // time-out, and the table's own value back afterwards whatever happens.
    VrdlCmdEntry& call = vrdl_cmd_dict.at("call");
    const double kept = call.timeout;
    call.timeout = kStubCallTimeout;
    struct Restore {
      VrdlCmdEntry& entry;
      double timeout;
      ~Restore() { entry.timeout = timeout; }
    } restore{call, kept};
    ParaList start{std::string("call"), run_addr};
    Call_Function(start);
    link_failure.reset();  // no answer is the expected one
    usp_connection = false;
  } else if (vrdl_cmd_dict.at("switch").supported) {
    ParaList start{std::string("switch"), run_addr};
    Switch_Function(start);
    link_failure.reset();  // a stub that took over before it answered
    usp_connection = false;
  }
  // Whatever happened, the next command must open download mode afresh.
  vrdl_open = 0;
  if (usp_connection) return false;  // no start command was sent

  // The new stub listens at the default rate; the previous rate comes back
  // once it answers.
  clock().sleep_for(seconds(kStubStartWait));
  const long long previous_rate = baudrate;
  baudrate = LINKWIRE_DEFAULT_BAUDRATE;
  ioctl("set baudrate", IoctlArgs{baudrate});
  registerd_protocol[LINKWIRE_TYPE_VRDL] = false;

  bool connected = false;
  for (int i = 0; i < kReconnectTries && !connected; ++i) connected = connect(LINKWIRE_TYPE_VRDL);
  if (connected) change_baudrate(previous_rate);
  return connected;
}

CmdResult Flashtalk::Update_ID_Table(const CmdLine& para_list) {
  flashtalk_detail::check_command_values(flashtalk_detail::as_para_list(para_list));
  Bytes table;
  if (const auto* path = std::get_if<std::string>(&para_list[1])) {
    if (!is_regular_file(*path)) throw Error(fmt::sprintf("ID file %s NOT exist!", *path));
    table = read_whole_file(*path);
  } else {
    table = std::get<Bytes>(para_list[1]);
  }

  ParaList id_request{std::string("id"), 4LL};
  const CmdResult chip = Read_Storage_ChipID(id_request);
  if (!chip) return false;
  const Bytes& chip_id = *chip.data();
  if (chip_id.size() < kChipIdPatternSize) return false;  // the handler always reads 4

  bool matched = false;
  for (std::size_t offset = 0; offset + kFlashIdRecordSize <= table.size() && !matched; offset += kFlashIdRecordSize) {
    nor_id_item.assign(table.begin() + static_cast<std::ptrdiff_t>(offset),
                       table.begin() + static_cast<std::ptrdiff_t>(offset + kFlashIdRecordSize));
    matched = true;
    for (std::size_t k = 0; k < kChipIdPatternSize; ++k)
      if (nor_id_item[k] != kMatchAnyByte && nor_id_item[k] != chip_id[k]) matched = false;
  }
  if (!matched) throw Error("NO_FLASH_ID_MATCHED");

  nor_capacity = static_cast<long long>(get_le32(nor_id_item.data() + 4)) * kSectorSize;
  CheckFWSize(nor_capacity);
  ParaList update{std::string("ioctl"), std::string("IDTABLE_UPDATE"), nor_id_item};
  return Storage_IOCtl(update);
}

CmdResult Flashtalk::Verify_FW(const CmdLine&) {
  if (writed_data_list.empty()) {
    // Passing is right (nothing written is nothing wrong), but a script
    // that meant to check its writes should not read this as a check.
    LOG.warning("verify_fw: no storage region written since the last check, nothing was checked");
    return true;
  }
  for (const WritedData& region : writed_data_list) {
    Bytes request;
    append_le32(request, static_cast<std::uint32_t>(region.partition));
    append_le32(request, static_cast<std::uint32_t>(region.start_addr));
    append_le32(request, static_cast<std::uint32_t>(region.length));
    append_le32(request, region.crc32);
    ParaList check{std::string("ioctl"), std::string("FW_CHECK"), request};
    if (!Storage_IOCtl(check)) {
      // Only the device's refusal says that the region does not match.
      if (link_failure)
        fail_on_link("verify_fw", fmt::sprintf("the check of %x with crc %x got no verdict: %s",
                                               region.start_addr, region.crc32, *link_failure));
      LOG.error(fmt::sprintf("Firmware check fail in %x with crc %x", region.start_addr, region.crc32));
      throw Error("FW CHECK FAIL");
    }
  }
  // Only a complete pass clears the list: after a failure every region is
  // checked again by the next verify_fw.
  writed_data_list.clear();
  return true;
}

}  // namespace vrdl

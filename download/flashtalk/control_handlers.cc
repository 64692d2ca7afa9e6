// The storage control and device information commands: sinit, sclock,
// ioctl, rinfo, id, version, call, switch, disconnect, report. Each ends in
// exactly one download command operation.
#include <fmt/printf.h>

#include <limits>

#include "core/console.h"
#include "core/error.h"
#include "flashtalk/command_table.h"
#include "flashtalk/flashtalk.h"
#include "flashtalk/para.h"
#include "linkwire/helpers.h"

namespace vrdl {

namespace flashtalk_detail {

// Builds the ioctl data phase from the parameters after the command name and the mode. The type of
// the first one decides the form: a byte buffer is taken as it is, otherwise every remaining
// parameter must be a number.
Bytes ioctl_config_data(const ParaList& para_list) {
  Bytes data;
  const Para* first = para_at(para_list, 2);
  if (!first) {
    // The same four bytes as a single configuration word 0.
    data.assign(4, 0);
  } else if (const auto* bytes = std::get_if<Bytes>(first)) {
    // Parameters after a buffer are ignored. Update_ID_Table and Verify_FW pass their prepared
    // records this way.
    data = *bytes;
  } else {
    // Configuration words written as numbers: each one an unsigned 32-bit
    // little-endian word, in order.
    for (std::size_t i = 2; i < para_list.size(); ++i) {
      const Para& p = para_list[i];
      // Numbers may come converted or still as text. A buffer following a number throws; the
      // message counts from 1, so element 3 is config_data 2.
      long long v = 0;
      if (const auto* text = std::get_if<std::string>(&p))
        v = int_token(*text);
      else if (const auto* n = std::get_if<long long>(&p))
        v = *n;
      else
        throw Error(fmt::sprintf("%s: config_data %d is not a number", para_name(para_list), i - 1), "ValueError");
      // Has to precede the cast, which would cut 0x100000001 down to 1.
      check_range(para_list, "config_data", v, 0, std::numeric_limits<std::uint32_t>::max());
      // 0x12345678 is appended as 78 56 34 12.
      append_le32(data, static_cast<std::uint32_t>(v));
    }
  }
  return data;
}

}  // namespace flashtalk_detail

using namespace flashtalk_detail;

namespace {

// The upper-cased name at element `i` when it is text; none otherwise.
std::optional<std::string> upper_name(const ParaList& para_list, std::size_t i) {
  // A missing element and one that is not text look the same to the callers: the ioctl and info
  // handlers throw on it, disconnect falls back to a default.
  const Para* p = para_at(para_list, i);
  if (!p) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(p)) return ascii_upper(*text);
  return std::nullopt;
}

std::string hex_dump(ByteView data) { return convert_hex_to_ascii(data, 0, data.size()); }

}  // namespace

CmdResult Flashtalk::Init_Storage(ParaList& para_list) {
  check_command_values(para_list);
  const long long int_para = para_int_or(para_list, 1, 0);
  const double timeout = cmd_timeout(para_list);
  loop_hint(fmt::sprintf("Init Storage %d.", int_para));
  return init_storage(int_para, timeout);
}

CmdResult Flashtalk::Set_Storage_Clock(ParaList& para_list) {
  check_command_values(para_list);
  const long long frequency = para_int_or(para_list, 1, 0);
  const double timeout = cmd_timeout(para_list);
  loop_hint(fmt::sprintf("Set Storage clock %d.", frequency));
  return set_clock(frequency, timeout);
}

CmdResult Flashtalk::Storage_IOCtl(ParaList& para_list) {
  check_command_values(para_list);
  const auto mode = upper_name(para_list, 1);
  const auto it = storage_ioctl_para_dict.find(*mode);
  if (it == storage_ioctl_para_dict.end()) return false;

  const Bytes data = ioctl_config_data(para_list);
  const double timeout = cmd_timeout(para_list);
  const bool ok = storage_ioctl(it->second, data, timeout);
  if (ok)
    console_print(fmt::sprintf("I/O control %s SUCSSESS.", *mode));
  else
    loop_hint(fmt::sprintf("I/O control %s FAIL.", *mode));
  return ok;
}

CmdResult Flashtalk::Read_Storage_Info(ParaList& para_list) {
  check_command_values(para_list);
  const auto name = upper_name(para_list, 1);
  const auto it = read_info_para_dict.find(*name);
  if (it == read_info_para_dict.end()) return false;
  const long long asked = para_int(para_list, 2).value_or(0);
  const long long length = asked >= 8 ? asked : 8;
  const double timeout = cmd_timeout(para_list);

  Bytes info(static_cast<std::size_t>(length), 0);
  if (!read_storage_info(it->second, info, timeout)) {
    loop_hint(fmt::sprintf("Read storage info %d FAIL.", it->second));
    return false;
  }
  console_print(fmt::sprintf("Read storage info %d SUCSSESS.", it->second));
  return info;
}

CmdResult Flashtalk::Read_Storage_ChipID(ParaList& para_list) {
  check_command_values(para_list);
  const long long length = para_int_or(para_list, 1, 4);
  const double timeout = cmd_timeout(para_list);
  Bytes id(static_cast<std::size_t>(length), 0);
  if (!read_chipid(id, timeout)) {
    loop_hint("GET CHIPID FAIL!");
    return false;
  }
  loop_hint(fmt::sprintf("CHIPID: %s", hex_dump(id)));
  return id;
}

CmdResult Flashtalk::Get_VRDL_Version(ParaList& para_list) {
  check_command_values(para_list);
  const double timeout = cmd_timeout(para_list);
  Bytes record(VRDL_DEVICE_INFO_T::kSize, 0);
  if (!get_version(record, timeout)) {
    loop_hint("GET version FAIL!");
    return false;
  }
  const VRDL_DEVICE_INFO_T info = VRDL_DEVICE_INFO_T::decode(record);
  if (!product_mode) {
    device_buffer_size = kDebugChunkSize;
  } else if (info.buffer_length != 0) {
    // Adopted as the chunk size of every later write: a bogus length would
    // make one write a single chunk of any size.
    if (info.buffer_length > kMaxDeviceBufferSize)
      throw Error(fmt::sprintf("%s: the device reports a receive buffer of %u bytes, more than the %d accepted",
                               para_name(para_list), info.buffer_length, kMaxDeviceBufferSize),
                  "ValueError");
    device_buffer_size = info.buffer_length;
  }
  AffirmPatchVersion(info.chip_type, info.software_version);
  return true;
}

CmdResult Flashtalk::Call_Function(ParaList& para_list) {
  check_command_values(para_list);
  const long long address = para_required_int(para_list, 1);
  const double timeout = cmd_timeout(para_list);
  console_print(fmt::sprintf("Run to function: 0x%08x", address));
  return call_function(address, timeout);
}

CmdResult Flashtalk::Switch_Function(ParaList& para_list) {
  check_command_values(para_list);
  const long long address = para_required_int(para_list, 1);
  const double timeout = cmd_timeout(para_list);
  console_print(fmt::sprintf("Switch to function: 0x%08x", address));
  return switch_function(address, timeout);
}

CmdResult Flashtalk::Disconnect_VRDL(ParaList& para_list) {
  check_command_values(para_list);
  auto type = upper_name(para_list, 1);
  if (!type || !disconnect_para_dict.count(*type)) type = "CONTINUE";
  const long long para = para_int_or(para_list, 2, 0);
  const double timeout = cmd_timeout(para_list);
  if (!disconnect_vrdl(disconnect_para_dict.at(*type), para, timeout)) {
    loop_hint("Close vrdl device FAIL!");
    return false;
  }
  loop_hint("Close vrdl device!");
  vrdl_open = 0;
  return true;
}

CmdResult Flashtalk::Report_Result(ParaList& para_list) {
  check_command_values(para_list);
  const long long length = para_int_or(para_list, 1, 4);
  const double timeout = cmd_timeout(para_list);
  vrdl_report_data = Bytes(static_cast<std::size_t>(length), 0);
  if (!report_result(*vrdl_report_data, timeout)) {
    loop_hint("Report Result FAIL!");
    return false;
  }
  console_print("Result data:");
  console_print(hex_dump(*vrdl_report_data));
  return true;
}

}  // namespace vrdl

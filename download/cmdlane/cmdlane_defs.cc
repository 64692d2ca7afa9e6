/*
 * Turns command and response records into their little-endian wire bytes and back, and supplies
 * the command names and error texts that go with them. The functions keep no state, so they can be
 * called in any order. Decoding a command refuses short input, while decoding a response pads it
 * with zeros. The two throw helpers are the failing end of the header's range-check templates.
 */
#include "cmdlane/cmdlane_defs.h"

#include <fmt/format.h>

#include "core/error.h"

namespace vrdl {

// The bits do not follow the order of VRDL_COMMANDS: VRDL_READ_STORAGE_INFO is seventh there but
// has bit 14, which is bit 6 of byte 1.
int cmdlane_feature_bit(std::uint16_t vrdl_cmd) {
  switch (vrdl_cmd) {
    case VRDL_REPORT_DEVICE_INFO: return 1;
    case VRDL_READ_MEMORY: return 2;
    case VRDL_WRITE_MEMORY: return 3;
    case VRDL_INIT_STORAGE: return 4;
    case VRDL_SET_STORAGE_CLK: return 5;
    case VRDL_STORAGE_IOCTL: return 6;
    case VRDL_READ_STORAGE_CHIPID: return 7;
    case VRDL_READ_STORAGE: return 8;
    case VRDL_WRITE_STORAGE: return 9;
    case VRDL_ERASE_STORAGE: return 10;
    case VRDL_CALL_FUNCTION: return 11;
    case VRDL_REPORT_RESULT: return 12;
    case VRDL_SWITCH_FUNCTION: return 13;
    case VRDL_READ_STORAGE_INFO: return 14;
    case VRDL_TRANSACTION_FINISH: return 15;
    default: return -1;
  }
}

std::string cmdlane_command_name(std::uint16_t vrdl_cmd) {
  const char hi = static_cast<char>(vrdl_cmd >> 8);
  const char lo = static_cast<char>(vrdl_cmd & 0xFF);
  // Only lower-case letters count, so 0x6D72 gives "mr" but 0x4D52 gives "0x4D52".
  auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
  if (letter(hi) && letter(lo)) return std::string{hi, lo};
  return fmt::format("0x{:04X}", vrdl_cmd);
}

namespace cmdlane_detail {

// The value arrives as text because the calling template takes signed and unsigned types alike; a
// negative one is shown with its sign.
void throw_out_of_range(std::uint16_t vrdl_cmd, std::string_view field, const std::string& value,
                        unsigned long long max) {
  throw Error(fmt::format("VRDL command {}: {} {} is out of range (0..{})", cmdlane_command_name(vrdl_cmd), field,
                          value, max),
              "ValueError");
}

// Start 0xFFFFFFF0 with length 32 ends up here; with length 16 the region ends exactly at 2^32 and
// is accepted.
void throw_region_beyond(std::uint16_t vrdl_cmd, unsigned long long start, unsigned long long length) {
  throw Error(fmt::format("VRDL command {}: data_address 0x{:X} with data_length {} ends beyond the 32-bit "
                          "address space",
                          cmdlane_command_name(vrdl_cmd), start, length),
              "ValueError");
}

}  // namespace cmdlane_detail

CMDLANE_CMD_PACKET_T::Image CMDLANE_CMD_PACKET_T::encode() const {
  Image b{};
  put_le16(&b[0], vrdl_cmd);
  put_le16(&b[2], cmd_para);
  put_le32(&b[4], data_length);
  put_le32(&b[8], data_address);
  for (int i = 0; i < 4; ++i) b[12 + i] = reserved[i];
  return b;
}

CMDLANE_CMD_PACKET_T CMDLANE_CMD_PACKET_T::decode(ByteView data) {
  // Must come first: the reads below use fixed offsets up to byte 15.
  if (data.size() < VRDL_UART_CMD_PAYLOAD_LEN)
    throw Error(fmt::format("VRDL command packet of {} bytes, expected {}", data.size(), VRDL_UART_CMD_PAYLOAD_LEN),
                "IndexError");
  CMDLANE_CMD_PACKET_T p;
  p.vrdl_cmd = get_le16(&data[0]);
  p.cmd_para = get_le16(&data[2]);
  p.data_length = get_le32(&data[4]);
  p.data_address = get_le32(&data[8]);
  for (int i = 0; i < 4; ++i) p.reserved[i] = data[12 + i];
  return p;
}

CMDLANE_RESPONSE_PACKET_T CMDLANE_RESPONSE_PACKET_T::decode(ByteView data) {
  Image b{};
  // Three received bytes AA 00 00 decode to status 0 and pass good(), which is why
  // cmdlane_response_good() tests the size as well.
  for (std::size_t i = 0; i < b.size() && i < data.size(); ++i) b[i] = data[i];
  return {b[0], {b[1], b[2]}, b[3]};
}

std::string CMDLANE_RESPONSE_PACKET_T::text() const {
  return fmt::format("({}, {}, {}, {})", magic, reserved[0], reserved[1], status);
}

}  // namespace vrdl

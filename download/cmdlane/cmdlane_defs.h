// The download-mode vocabulary: the sixteen command codes, the response
// statuses, the 16-byte command record and the 4-byte response record that
// travel as link payloads of protocol type 8. Records are encoded and decoded
// little-endian explicitly, never by copying host memory.
//
// Field values are range-checked: a value that does not fit its field (a
// negative length, a length or address beyond 32 bits, a parameter beyond 16
// bits) fails with a vrdl::Error of kind "ValueError" that names the command
// and the field, and the record is left as it was. Cutting such a value to
// the field's width would send the device a different command than the one
// asked for, for example a 4 GiB + 16 byte read as a 16 byte read.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "core/bytes.h"

namespace vrdl {

// Command codes: two ASCII letters, high byte first in the name ("mr" is
// 'm' << 8 | 'r'); on the wire the low byte goes first (72 6D).
inline constexpr std::uint16_t VRDL_GET_COMMAND_FEATURE = 0x6667;  // fg
inline constexpr std::uint16_t VRDL_REPORT_DEVICE_INFO = 0x6972;   // ir
inline constexpr std::uint16_t VRDL_READ_MEMORY = 0x6D72;          // mr
inline constexpr std::uint16_t VRDL_WRITE_MEMORY = 0x6D77;         // mw
inline constexpr std::uint16_t VRDL_INIT_STORAGE = 0x7369;         // si
inline constexpr std::uint16_t VRDL_SET_STORAGE_CLK = 0x6373;      // cs
inline constexpr std::uint16_t VRDL_READ_STORAGE_INFO = 0x7872;    // xr
inline constexpr std::uint16_t VRDL_STORAGE_IOCTL = 0x6973;        // is
inline constexpr std::uint16_t VRDL_READ_STORAGE_CHIPID = 0x6372;  // cr
inline constexpr std::uint16_t VRDL_READ_STORAGE = 0x7372;         // sr
inline constexpr std::uint16_t VRDL_WRITE_STORAGE = 0x7377;        // sw
inline constexpr std::uint16_t VRDL_ERASE_STORAGE = 0x7365;        // se
inline constexpr std::uint16_t VRDL_CALL_FUNCTION = 0x6663;        // fc
inline constexpr std::uint16_t VRDL_REPORT_RESULT = 0x7272;        // rr
inline constexpr std::uint16_t VRDL_SWITCH_FUNCTION = 0x6673;      // fs
inline constexpr std::uint16_t VRDL_TRANSACTION_FINISH = 0x6661;   // fa

// All sixteen, in definition order.
inline constexpr std::array<std::uint16_t, 16> VRDL_COMMANDS = {
    VRDL_GET_COMMAND_FEATURE, VRDL_REPORT_DEVICE_INFO, VRDL_READ_MEMORY,       VRDL_WRITE_MEMORY,
    VRDL_INIT_STORAGE,        VRDL_SET_STORAGE_CLK,    VRDL_READ_STORAGE_INFO, VRDL_STORAGE_IOCTL,
    VRDL_READ_STORAGE_CHIPID, VRDL_READ_STORAGE,       VRDL_WRITE_STORAGE,     VRDL_ERASE_STORAGE,
    VRDL_CALL_FUNCTION,       VRDL_REPORT_RESULT,      VRDL_SWITCH_FUNCTION,   VRDL_TRANSACTION_FINISH};

// Response statuses. Only VRDL_STATUS_OK means success; every other value,
// listed or not, is a failure.
inline constexpr std::uint8_t VRDL_STATUS_OK = 0;
inline constexpr std::uint8_t VRDL_STATUS_ERROR = 1;
inline constexpr std::uint8_t VRDL_STATUS_UPLOAD_ERROR = 2;
inline constexpr std::uint8_t VRDL_STATUS_DOWNLOAD_ERROR = 3;
inline constexpr std::uint8_t VRDL_STATUS_TIMEOUT = 4;
inline constexpr std::uint8_t VRDL_STATUS_COMMAND_NOT_SUPPORT = 5;
inline constexpr std::uint8_t VRDL_STATUS_END = 6;

inline constexpr std::uint8_t CMDLANE_RESPONSE_MAGIC = 0xAA;  // 170
inline constexpr std::size_t VRDL_UART_CMD_PAYLOAD_LEN = 16;
inline constexpr std::size_t VRDL_UART_ACK_PAYLOAD_LEN = 4;

// The write chunk size until the device reports its own buffer length.
inline constexpr std::size_t CMDLANE_DEFAULT_BUFFER_SIZE = 2048;

// The bit of the device's command-feature bitmap (bit k is bit k % 8 of byte
// k / 8) that announces a command; -1 for the feature command itself, which
// is always served, and for codes that are no command.
int cmdlane_feature_bit(std::uint16_t vrdl_cmd);

// The two letters of a command code ("mr"); four hex digits for a code that
// is not two printable letters.
std::string cmdlane_command_name(std::uint16_t vrdl_cmd);

namespace cmdlane_detail {
[[noreturn]] void throw_out_of_range(std::uint16_t vrdl_cmd, std::string_view field, const std::string& value,
                                     unsigned long long max);
[[noreturn]] void throw_region_beyond(std::uint16_t vrdl_cmd, unsigned long long start, unsigned long long length);

template <typename Field, std::integral T>
Field checked(std::uint16_t vrdl_cmd, std::string_view field, T value) {
  if (!std::in_range<Field>(value))
    throw_out_of_range(vrdl_cmd, field, std::to_string(value), std::numeric_limits<Field>::max());
  return static_cast<Field>(value);
}
}  // namespace cmdlane_detail

// The command record, 16 bytes on the wire:
//   0 vrdl_cmd u16 | 2 cmd_para u16 | 4 data_length u32 | 8 data_address u32 | 12 reserved u8[4]
struct CMDLANE_CMD_PACKET_T {
  std::uint16_t vrdl_cmd = 0;
  std::uint16_t cmd_para = 0;      // storage type, partition, mode, init parameter, finish type
  std::uint32_t data_length = 0;   // data phase length, or the length to erase
  std::uint32_t data_address = 0;  // device address, or a 32-bit parameter
  std::uint8_t reserved[4] = {0, 0, 0, 0};

  using Image = std::array<std::uint8_t, VRDL_UART_CMD_PAYLOAD_LEN>;

  // Range-checked setters. An out-of-range value throws (kind "ValueError",
  // naming the command and the field) and leaves the field unchanged.
  template <std::integral T>
  void set_cmd_para(T v) {
    cmd_para = cmdlane_detail::checked<std::uint16_t>(vrdl_cmd, "cmd_para", v);
  }
  template <std::integral T>
  void set_data_length(T v) {
    data_length = cmdlane_detail::checked<std::uint32_t>(vrdl_cmd, "data_length", v);
  }
  template <std::integral T>
  void set_data_address(T v) {
    data_address = cmdlane_detail::checked<std::uint32_t>(vrdl_cmd, "data_address", v);
  }
  // All 16 bytes back to zero.
  void clear() { *this = CMDLANE_CMD_PACKET_T{}; }

  Image encode() const;
  // Reads the first 16 bytes of `data`; fewer than 16 throw (kind "IndexError").
  static CMDLANE_CMD_PACKET_T decode(ByteView data);

  bool operator==(const CMDLANE_CMD_PACKET_T&) const = default;
};
static_assert(sizeof(CMDLANE_CMD_PACKET_T) == VRDL_UART_CMD_PAYLOAD_LEN);
static_assert(offsetof(CMDLANE_CMD_PACKET_T, data_length) == 4 && offsetof(CMDLANE_CMD_PACKET_T, data_address) == 8 &&
              offsetof(CMDLANE_CMD_PACKET_T, reserved) == 12);

// A whole command record with range-checked fields; nothing is built when one
// of them is out of range.
template <std::integral P, std::integral L, std::integral A>
CMDLANE_CMD_PACKET_T cmdlane_command(std::uint16_t vrdl_cmd, P cmd_para, L data_length, A data_address) {
  CMDLANE_CMD_PACKET_T p;
  p.vrdl_cmd = vrdl_cmd;
  p.set_cmd_para(cmd_para);
  p.set_data_length(data_length);
  p.set_data_address(data_address);
  return p;
}

// Checks, before the first chunk of a chunked write goes out, that every
// chunk's address and length will fit: the start address and the total length
// fit 32 bits and the region ends within the 32-bit address space (its last
// byte at 0xFFFFFFFF at most). Otherwise throws (kind "ValueError"), so that a
// write never sends its first chunks and then fails, or wraps to address 0.
template <std::integral S, std::integral L>
void cmdlane_check_region(std::uint16_t vrdl_cmd, S start_addr, L length) {
  const auto start = cmdlane_detail::checked<std::uint32_t>(vrdl_cmd, "data_address", start_addr);
  const auto len = cmdlane_detail::checked<std::uint32_t>(vrdl_cmd, "data_length", length);
  if (static_cast<std::uint64_t>(start) + len > (std::uint64_t{1} << 32))
    cmdlane_detail::throw_region_beyond(vrdl_cmd, start, len);
}

// The response record, 4 bytes: 0 magic | 1 reserved u8[2] | 3 status.
struct CMDLANE_RESPONSE_PACKET_T {
  std::uint8_t magic = 0;
  std::uint8_t reserved[2] = {0, 0};
  std::uint8_t status = 0;

  using Image = std::array<std::uint8_t, VRDL_UART_ACK_PAYLOAD_LEN>;

  Image encode() const { return {magic, reserved[0], reserved[1], status}; }
  // Takes at most the first 4 bytes of `data`; bytes that are missing (a
  // short or absent response) read as 0.
  static CMDLANE_RESPONSE_PACKET_T decode(ByteView data);
  // A good record: the magic byte and VRDL_STATUS_OK; the reserved bytes
  // are not examined. For bytes as received, use cmdlane_response_good(),
  // which also needs all four of them.
  bool good() const { return magic == CMDLANE_RESPONSE_MAGIC && status == VRDL_STATUS_OK; }
  // The four bytes as unsigned decimals, as the debug line of a failed
  // response shows them: "(170, 0, 0, 1)".
  std::string text() const;
  // A response as a device sends it: the magic, zero reserved bytes, `status`.
  static CMDLANE_RESPONSE_PACKET_T make(std::uint8_t status) { return {CMDLANE_RESPONSE_MAGIC, {0, 0}, status}; }

  bool operator==(const CMDLANE_RESPONSE_PACKET_T&) const = default;
};
static_assert(sizeof(CMDLANE_RESPONSE_PACKET_T) == VRDL_UART_ACK_PAYLOAD_LEN);

// Judges a response as received: good when at least its 4 bytes arrived
// (only the first 4 count) and they are a good record. A short response is
// never good, even when the bytes that did arrive look right.
inline bool cmdlane_response_good(ByteView received) {
  return received.size() >= VRDL_UART_ACK_PAYLOAD_LEN && CMDLANE_RESPONSE_PACKET_T::decode(received).good();
}

}  // namespace vrdl

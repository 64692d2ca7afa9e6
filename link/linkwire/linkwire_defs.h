// The link's shared vocabulary: packet types, protocol types, fundamental
// command letters, status codes, and the three records that travel on the
// wire. Every record is 6 or 14 bytes with no padding; multi-byte fields are
// little-endian on the wire and are encoded and decoded explicitly, never by
// copying host memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/bytes.h"

namespace vrdl {

// Packet types: the first byte of every packet.
inline constexpr std::uint8_t UART_PACKET_TYPE_DATA = 1;  // acknowledged with a response
inline constexpr std::uint8_t UART_PACKET_TYPE_ISO = 22;  // 0x16; never acknowledged
inline constexpr std::uint8_t UART_PACKET_TYPE_RSP = 5;   // a 6-byte response

// Protocol types: the upper four bits of head byte 1 (0..15), and bits 8..15
// of a protocol word (protocol type * 256 + command byte).
inline constexpr int LINKWIRE_TYPE_FUNDAMENTAL = 0;
inline constexpr int LINKWIRE_TYPE_STUB = 1;
inline constexpr int LINKWIRE_TYPE_ZEQT = 2;
inline constexpr int LINKWIRE_TYPE_VRDL = 8;

// Fundamental commands: the character code of one letter each, in the command
// byte of a head of protocol type LINKWIRE_TYPE_FUNDAMENTAL.
inline constexpr int UART_CONNECT = 'c';
inline constexpr int UART_DISCONNECT = 'd';
inline constexpr int UART_REBOOT = 'R';
inline constexpr int UART_OPEN_PROTOCOL = 'o';
inline constexpr int UART_SET_BAUDRATE = 'b';
inline constexpr int UART_SET_PAYLOAD_SIZE = 'p';
inline constexpr int UART_INQUIRY_STATUS = 'i';
inline constexpr int UART_REPORT_PROTOCOL_INFO = 'r';
inline constexpr int USP_TRANSPARENT_SWITCH = 't';

// Status codes: the status byte of a response, and the result of the link's
// packet operations. A status byte from a device that is none of these is
// still carried as its number.
inline constexpr int LINKWIRE_OK = 0;
inline constexpr int LINKWIRE_BUSY = 1;
inline constexpr int LINKWIRE_ERR = 10;
inline constexpr int LINKWIRE_TX_ERR = 11;
inline constexpr int LINKWIRE_RX_ERR = 12;
inline constexpr int LINKWIRE_DATA_CHECK_FAIL = 13;
inline constexpr int LINKWIRE_PAYLOAD_TOOLARGE = 14;
inline constexpr int LINKWIRE_TIMEOUT = 20;
inline constexpr int LINKWIRE_DISCONNECT = 21;
inline constexpr int LINKWIRE_CONNECT_TIMEOUT = 22;
inline constexpr int UART_CHANNEL_OCCUPIED = 23;
inline constexpr int LINKWIRE_NOT_EXPECT_PROTOCOL = 30;
inline constexpr int LINKWIRE_NOT_SUPPORT_PROTOCOL = 31;
inline constexpr int LINKWIRE_NOT_SUPPORT_BAUDRATE = 32;
inline constexpr int LINKWIRE_NOT_SUPPORT_CMD = 33;
inline constexpr int LINKWIRE_FUNDAMENTAL_CMD = 34;

inline constexpr long long LINKWIRE_DEFAULT_BAUDRATE = 115200;

// The packet head. protocol_type: protocol type in the upper four bits, the
// sender's sequence number in the lower four. predefine_command: the command
// byte (the status byte when the head is a response). crc8_val: CRC-8 of
// bytes 0..4.
struct UART_PACKET_HEAD_T {
  std::uint8_t packet_type = 0;
  std::uint8_t protocol_type = 0;
  std::uint16_t payload_len = 0;
  std::uint8_t predefine_command = 0;
  std::uint8_t crc8_val = 0;

  using Image = std::array<std::uint8_t, 6>;

  Image encode() const {
    Image b{packet_type, protocol_type, 0, 0, predefine_command, crc8_val};
    put_le16(&b[2], payload_len);
    return b;
  }
  // `p` holds at least 6 bytes.
  static UART_PACKET_HEAD_T decode(const std::uint8_t* p) {
    UART_PACKET_HEAD_T h;
    h.packet_type = p[0];
    h.protocol_type = p[1];
    h.payload_len = get_le16(p + 2);
    h.predefine_command = p[4];
    h.crc8_val = p[5];
    return h;
  }
  // The protocol type carried in the upper four bits of byte 1.
  int protocol() const { return (protocol_type >> 4) & 0x0F; }
  bool operator==(const UART_PACKET_HEAD_T&) const = default;
};
static_assert(sizeof(UART_PACKET_HEAD_T) == 6);

inline constexpr std::size_t UART_PACKET_HEAD_LEN = sizeof(UART_PACKET_HEAD_T);

// A response: a head whose protocol byte and length are zero and whose
// command byte holds the status.
struct UART_RESPONSE_PACKET_T {
  std::uint8_t packet_type = 0;
  std::uint8_t reserved[3] = {0, 0, 0};
  std::uint8_t status = 0;
  std::uint8_t crc8_val = 0;

  UART_PACKET_HEAD_T::Image encode() const {
    return {packet_type, reserved[0], reserved[1], reserved[2], status, crc8_val};
  }
};
static_assert(sizeof(UART_RESPONSE_PACKET_T) == UART_PACKET_HEAD_LEN);

// The device's protocol information, the payload of its 'r' command. The two
// maxima are seen from the device: what it sends at most in one packet
// (tx_max_payload) and what it accepts at most (rx_max_payload).
struct LINKWIRE_INFO_T {
  std::uint8_t minor_version = 0;
  std::uint8_t major_version = 0;
  std::uint16_t idVendor = 0;
  std::uint16_t idProduct = 0;
  std::uint8_t retry_count = 0;
  std::uint8_t reserved = 0;
  std::uint16_t timeout = 0;  // milliseconds
  std::uint16_t tx_max_payload = 0;
  std::uint16_t rx_max_payload = 0;

  static constexpr std::size_t kSize = 14;

  Bytes encode() const {
    Bytes b(kSize, 0);
    b[0] = minor_version;
    b[1] = major_version;
    put_le16(&b[2], idVendor);
    put_le16(&b[4], idProduct);
    b[6] = retry_count;
    b[7] = reserved;
    put_le16(&b[8], timeout);
    put_le16(&b[10], tx_max_payload);
    put_le16(&b[12], rx_max_payload);
    return b;
  }
  // Takes at most the record's 14 bytes from `data`; a shorter input leaves
  // the later fields zero.
  static LINKWIRE_INFO_T decode(ByteView data) {
    std::array<std::uint8_t, kSize> b{};
    for (std::size_t i = 0; i < kSize && i < data.size(); ++i) b[i] = data[i];
    LINKWIRE_INFO_T r;
    r.minor_version = b[0];
    r.major_version = b[1];
    r.idVendor = get_le16(&b[2]);
    r.idProduct = get_le16(&b[4]);
    r.retry_count = b[6];
    r.reserved = b[7];
    r.timeout = get_le16(&b[8]);
    r.tx_max_payload = get_le16(&b[10]);
    r.rx_max_payload = get_le16(&b[12]);
    return r;
  }
};
static_assert(sizeof(LINKWIRE_INFO_T) == LINKWIRE_INFO_T::kSize);
static_assert(offsetof(LINKWIRE_INFO_T, idVendor) == 2 && offsetof(LINKWIRE_INFO_T, timeout) == 8 &&
              offsetof(LINKWIRE_INFO_T, rx_max_payload) == 12);
static_assert(offsetof(UART_PACKET_HEAD_T, payload_len) == 2 && offsetof(UART_PACKET_HEAD_T, crc8_val) == 5);

}  // namespace vrdl

// The device's side of the link wire format: heads, packets and responses
// as a device puts them on the line, with optional damage for fault
// injection. CRCs come from Checkmill's table functions, independent of the
// host's native math library.
#pragma once

#include <cstdint>
#include <optional>

#include "core/bytes.h"

namespace vrdl::devsim {

// Damage to a packet the device sends.
struct PacketFaults {
  bool bad_crc8 = false;   // head CRC-8 inverted
  bool bad_crc16 = false;  // payload CRC-16 inverted
  // A length field that differs from the payload that follows.
  std::optional<std::uint16_t> announced_len;

  static PacketFaults damaged_crc8() { return {true, false, std::nullopt}; }
  static PacketFaults damaged_crc16() { return {false, true, std::nullopt}; }
  static PacketFaults announcing(std::uint16_t len) { return {false, false, len}; }
};

std::uint8_t head_crc8(ByteView first_five);
std::uint16_t payload_crc16(ByteView payload);

// The 6-byte head with its CRC-8.
Bytes encode_head(std::uint8_t packet_type, std::uint8_t protocol_byte, std::uint16_t payload_len,
                  std::uint8_t command, bool bad_crc8 = false);
// Head, then (when there is a payload) the CRC-16 low byte first, then the
// payload. protocol_byte = protocol type * 16 + sequence number.
Bytes encode_packet(std::uint8_t packet_type, int protocol_type, int seq, std::uint8_t command, ByteView payload,
                    const PacketFaults& faults = {});
// A response packet: 05 00 00 00 status crc8.
Bytes encode_response(int status, bool bad_crc8 = false);

}  // namespace vrdl::devsim

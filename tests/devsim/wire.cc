/*
 * Builds the bytes of link packets for tests: a six-byte head closed by its CRC-8, then, for a
 * non-empty payload, a little-endian CRC-16 and the payload.
 */
#include "devsim/wire.h"

#include "Checkmill/checkmill.h"

namespace vrdl::devsim {

std::uint8_t head_crc8(ByteView first_five) { return crc8_maxim(first_five, 5); }

std::uint16_t payload_crc16(ByteView payload) { return crc16_ccitt(payload, payload.size()); }

Bytes encode_head(std::uint8_t packet_type, std::uint8_t protocol_byte, std::uint16_t payload_len,
                  std::uint8_t command, bool bad_crc8) {
  Bytes h{packet_type, protocol_byte, 0, 0, command, 0};
  // The length must go in before the CRC-8 is taken, because the checksum covers bytes 0 to 4.
  put_le16(&h[2], payload_len);
  h[5] = head_crc8(h);
  if (bad_crc8) h[5] = static_cast<std::uint8_t>(~h[5]);
  return h;
}

Bytes encode_packet(std::uint8_t packet_type, int protocol_type, int seq, std::uint8_t command, ByteView payload,
                    const PacketFaults& faults) {
  const auto len = faults.announced_len ? *faults.announced_len : static_cast<std::uint16_t>(payload.size());
  // Both halves are cut to four bits: type 8 with sequence 3 gives 0x83, and sequence 16 wraps to
  // 0.
  const auto protocol_byte = static_cast<std::uint8_t>(((protocol_type & 0x0F) << 4) | (seq & 0x0F));
  Bytes out = encode_head(packet_type, protocol_byte, len, command, faults.bad_crc8);
  if (!payload.empty()) {
    std::uint16_t crc = payload_crc16(payload);
    if (faults.bad_crc16) crc = static_cast<std::uint16_t>(~crc);
    append_le16(out, crc);
    out.insert(out.end(), payload.begin(), payload.end());
  }
  return out;
}

Bytes encode_response(int status, bool bad_crc8) {
  return encode_head(5, 0, 0, static_cast<std::uint8_t>(status), bad_crc8);
}

}  // namespace vrdl::devsim

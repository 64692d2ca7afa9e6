/*
 * Computes CRCs, a bit reversal and word sums as functions that share nothing but constant tables.
 * Those taking a length pass it through check_length before reading, while _crc16_itu covers its
 * whole view. Its table works from the low bit, so it calls reflect on the register going in and
 * coming out.
 */
#include "Checkmill/checkmill.h"

#include <bit>
#include <fmt/format.h>

#include "core/error.h"

namespace vrdl {

namespace {

// Every function covers a prefix of its data; one that claims more than the
// data holds would read past the buffer.
void check_length(const char* what, std::size_t length, std::size_t available) {
  if (length > available)
    throw Error(fmt::format("{}: length {} exceeds the {} bytes of data", what, length, available), "IndexError");
}

// Swaps neighbouring bits, then pairs, nibbles, bytes and 16-bit halves, and finally the two
// 32-bit halves.
std::uint64_t reverse64(std::uint64_t v) {
  v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
  v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
  v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
  v = ((v >> 8) & 0x00FF00FF00FF00FFull) | ((v & 0x00FF00FF00FF00FFull) << 8);
  v = ((v >> 16) & 0x0000FFFF0000FFFFull) | ((v & 0x0000FFFF0000FFFFull) << 16);
  return (v >> 32) | (v << 32);
}

}  // namespace

std::uint64_t reflect(std::uint64_t data, int bits) {
  const int digits = data == 0 ? 1 : std::bit_width(data);
  // Counting 0 as one digit keeps this shift at 63 or less. For data 6 (binary 110) digits is 3
  // and r is 3; with bits 8 the final shift by 5 gives 96.
  std::uint64_t r = reverse64(data) >> (64 - digits);
  if (r == 0 || bits <= digits) return r;
  // As r is nonzero here, passing this test also keeps the shift below 64, beyond which it would
  // be undefined.
  if (std::bit_width(r) + (bits - digits) > 64)
    throw Error(fmt::format("reflect: the result in a field of {} bits is wider than 64 bits", bits), "ValueError");
  return r << (bits - digits);
}

std::uint8_t crc8_maxim(ByteView data, std::size_t length) {
  check_length("crc8_maxim", length, data.size());
  std::uint8_t crc = 0;
  for (std::size_t i = 0; i < length; ++i) crc = CRC8_MAXIM_TABLE[crc ^ data[i]];
  return crc;
}

std::uint16_t crc16_ccitt(ByteView data, std::size_t length) {
  check_length("crc16_ccitt", length, data.size());
  unsigned crc = 0;
  // The mask drops the bits shifted above 16, since the register is held in a wider unsigned.
  for (std::size_t i = 0; i < length; ++i) crc = ((crc << 8) & 0xFFFF) ^ CRC16_CCITT_TABLE[((crc >> 8) & 0xFF) ^ data[i]];
  return static_cast<std::uint16_t>(crc);
}

std::uint16_t _crc16_itu(ByteView data, std::uint16_t crc, const std::array<std::uint16_t, 256>& table) {
  auto r = static_cast<unsigned>(reflect(crc, 16));
  for (std::uint8_t b : data) r = ((r >> 8) & 0xFF) ^ table[(r & 0xFF) ^ b];
  auto v = static_cast<unsigned>(reflect(r, 16));
  // Exchanges the two bytes: 0x1234 becomes 0x3412.
  return static_cast<std::uint16_t>(((v >> 8) & 0xFF) | ((v & 0xFF) << 8));
}

std::uint16_t crc16_itu(ByteView data, std::uint16_t crc) { return _crc16_itu(data, crc, CRC16_ITU_TABLE); }

std::uint16_t CheckSum16(ByteView cbuffer, std::size_t size) {
  check_length("CheckSum16", size, cbuffer.size());
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i + 2 <= size; i += 2) sum = static_cast<std::uint16_t>(sum + get_le16(&cbuffer[i]));
  return sum;
}

std::uint32_t CheckSum32(ByteView cbuffer, std::size_t size) {
  check_length("CheckSum32", size, cbuffer.size());
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 4 <= size; i += 4) sum += get_le32(&cbuffer[i]);
  return sum;
}

}  // namespace vrdl

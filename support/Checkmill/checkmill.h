// Checkmill's module-level CRC and checksum arithmetic: the reference
// table-driven definitions of the system's three CRCs (the native library
// computes the same values fast, see Checkmill/numassist.h), bit reversal and
// the little-endian word sums. Every function reads its data and never
// changes it; a length beyond the data throws Error (kind "IndexError").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/bytes.h"

namespace vrdl {

namespace checkmill_detail {

constexpr std::array<std::uint8_t, 256> make_crc8_maxim_table() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i;
    for (int b = 0; b < 8; ++b) c = (c & 0x80) ? ((c << 1) ^ 0x31) : (c << 1);
    t[i] = static_cast<std::uint8_t>(c);
  }
  return t;
}

constexpr std::array<std::uint16_t, 256> make_crc16_ccitt_table() {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i << 8;
    for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? ((c << 1) ^ 0x1021) : (c << 1);
    t[i] = static_cast<std::uint16_t>(c);
  }
  return t;
}

constexpr std::array<std::uint16_t, 256> make_crc16_itu_table() {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i;
    for (int b = 0; b < 8; ++b) c = (c & 1) ? ((c >> 1) ^ 0x8408) : (c >> 1);
    t[i] = static_cast<std::uint16_t>(c);
  }
  return t;
}

}  // namespace checkmill_detail

// Entry i: the register after feeding byte i into a zero register.
// MSB-first table of polynomial 0x31 (not the reflected CRC-8/MAXIM-DOW one).
inline constexpr std::array<std::uint8_t, 256> CRC8_MAXIM_TABLE = checkmill_detail::make_crc8_maxim_table();
// MSB-first table of polynomial 0x1021.
inline constexpr std::array<std::uint16_t, 256> CRC16_CCITT_TABLE = checkmill_detail::make_crc16_ccitt_table();
// LSB-first table of 0x8408, the bit-reversed 0x1021.
inline constexpr std::array<std::uint16_t, 256> CRC16_ITU_TABLE = checkmill_detail::make_crc16_itu_table();

// `data` with the order of its significant bits reversed, then zeros
// appended on the right up to `bits` digits: for data < 2^bits the bit
// reversal within a field of `bits` bits (reflect(1, 8) == 128). 0 counts as
// one digit. Throws Error (kind "ValueError") when the result would need
// more than 64 bits.
std::uint64_t reflect(std::uint64_t data, int bits);

// CRC-8, polynomial 0x31, initial 0, not reflected, no final XOR, of the
// first `length` bytes. "123456789" gives 0xA2.
std::uint8_t crc8_maxim(ByteView data, std::size_t length);

// CRC-16/XMODEM of the first `length` bytes. "123456789" gives 0x31C3.
std::uint16_t crc16_ccitt(ByteView data, std::size_t length);

// Runs the reflected register from reflect(crc, 16) over all of `data` with
// `table`, then returns the register bit-reversed over 16 bits with its two
// bytes exchanged.
std::uint16_t _crc16_itu(ByteView data, std::uint16_t crc, const std::array<std::uint16_t, 256>& table);

// The per-unit CRC of firmware data: _crc16_itu(data, crc, CRC16_ITU_TABLE).
// With the default initial value, CRC-16/MCRF4XX bit-reversed and
// byte-swapped: "123456789" gives 0xF689, empty data 0xFFFF.
std::uint16_t crc16_itu(ByteView data, std::uint16_t crc = 0xFFFF);

// Sums of the first size / 2 (size / 4) little-endian words of `cbuffer`,
// wrapping at 16 (32) bits; trailing bytes of a partial word are not counted.
std::uint16_t CheckSum16(ByteView cbuffer, std::size_t size);
std::uint32_t CheckSum32(ByteView cbuffer, std::size_t size);

}  // namespace vrdl

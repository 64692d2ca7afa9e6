// ST_DIR: one 32-byte directory record of an OTA image. The head record at
// offset 0 describes the image; every further record describes one member.
// Stored little-endian with no gaps; encode and decode never reinterpret
// host memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/bytes.h"

namespace vrdl {

inline constexpr std::size_t kStDirSize = 32;
inline constexpr std::size_t kStDirNameSize = 12;

struct ST_DIR {
  // One byte per character, zero-filled behind the name; a 12-character
  // name has no terminator.
  std::array<std::uint8_t, kStDirNameSize> filename{};
  std::uint32_t address = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::uint32_t attribute = 0;
  std::uint32_t checksum = 0;

  // Puts the first 12 characters of `name` into `filename`, the rest zero.
  void set_filename(std::string_view name);

  // Writes the record to out[0..32); `out` must hold at least 32 bytes.
  void encode(MutableByteView out) const;
  // Reads a record from in[0..32); `in` must hold at least 32 bytes.
  static ST_DIR decode(ByteView in);
};
static_assert(sizeof(ST_DIR) == kStDirSize, "ST_DIR is a 32-byte record");

}  // namespace vrdl

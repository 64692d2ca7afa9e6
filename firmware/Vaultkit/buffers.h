// Helpers for fixed-size byte fields of packed records and for 8.3 names.
// None keeps any state.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace vrdl {

// Sets byte i of `cbuffer` to func(item i of `pylist`) for every i below
// both sizes: a longer sequence is cut at the field's end, and bytes past
// the sequence keep what they held (no terminating zero). Each result is
// stored as its low 8 bits. Named so that it cannot be taken for the C
// library's memcpy.
template <typename Sequence, typename Func>
void buffer_copy(MutableByteView cbuffer, const Sequence& pylist, Func func) {
  std::size_t n = std::min<std::size_t>(std::size(pylist), cbuffer.size());
  auto it = std::begin(pylist);
  for (std::size_t i = 0; i < n; ++i, ++it) cbuffer[i] = static_cast<std::uint8_t>(func(*it));
}

// The conversion the callers pass for a text: a character's code (the byte).
inline std::uint8_t char_code(char c) { return static_cast<std::uint8_t>(c); }

// Sum, modulo 2^32, of the first size / 4 little-endian 32-bit words of
// `cbuffer`; the bytes after the last whole word are not read. Throws
// Error("IndexError") when `size` exceeds `cbuffer`.
std::uint32_t checksum_4(ByteView cbuffer, std::size_t size);

// As checksum_4 with 16-bit words, modulo 2^16.
std::uint16_t checksum_2(ByteView cbuffer, std::size_t size);

// The 11-character directory form of the short name `fname` (UTF-8; lengths
// count characters): the part before the first ".", padded with spaces to 8,
// then the part after it, padded to 3, letters a-z upper-cased. nullopt when
// there is no ".", more than 8 characters before it or more than 3 after.
std::optional<std::string> file_8_3(std::string_view fname);

}  // namespace vrdl

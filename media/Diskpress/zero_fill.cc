/*
 * Compares a buffer with a block of zeros piece by piece and writes just the pieces that differ.
 */
#include "Diskpress/zero_fill.h"

#include <algorithm>
#include <cstring>

namespace vrdl {

namespace {

constexpr std::size_t kPiece = 4096;
const std::uint8_t kZeros[kPiece] = {};

}  // namespace

void zero_fill(MutableByteView b) {
  for (std::size_t at = 0; at < b.size(); at += kPiece) {
    // The last piece may be short: 5000 bytes give 4096, then 904.
    const std::size_t n = std::min(kPiece, b.size() - at);
    if (std::memcmp(b.data() + at, kZeros, n) != 0) std::memset(b.data() + at, 0, n);
  }
}

}  // namespace vrdl

/*
 * Makes test bytes by fixed arithmetic, so equal arguments give equal data on each run.
 */
#include "testkit/bytes.h"

namespace vrdl::testkit {

Bytes pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  // 131 is odd, so a block of 256 holds each value once, and i >> 8 shifts the next block: with
  // seed 1, b[0] is 7 and b[256] is 8.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
  return b;
}

Bytes noise(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  for (auto& x : b) {
    seed = seed * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a sequence repeat after few steps.
    x = static_cast<std::uint8_t>(seed >> 24);
  }
  return b;
}

Bytes hex(std::string_view text) {
  Bytes out;
  int nibbles = 0;
  unsigned v = 0;
  for (char c : text) {
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                         : -1;
    // A skipped character does not end a pair: "5 5" gives 55, while "0x55" gives 05 and drops the
    // last 5.
    if (d < 0) continue;
    v = v * 16 + static_cast<unsigned>(d);
    if (++nibbles == 2) {
      out.push_back(static_cast<std::uint8_t>(v));
      nibbles = 0;
      v = 0;
    }
  }
  return out;
}

}  // namespace vrdl::testkit

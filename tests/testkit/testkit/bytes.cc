#include "testkit/bytes.h"

namespace vrdl::testkit {

Bytes pattern(std::size_t n, unsigned seed) {
  // Eight bytes at a time from a 64-bit mix of their position and the seed:
  // no position structure survives, so no stretch of it recurs elsewhere.
  Bytes b(n);
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 8 == 0) {
      std::uint64_t z = (i / 8 + 1) * 0x9E3779B97F4A7C15ull + std::uint64_t{seed} * 0xD1B54A32D192ED03ull;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      word = z ^ (z >> 31);
    }
    b[i] = static_cast<std::uint8_t>(word >> (8 * (i % 8)));
  }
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

Bytes le32(std::uint32_t v) {
  Bytes b;
  append_le32(b, v);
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

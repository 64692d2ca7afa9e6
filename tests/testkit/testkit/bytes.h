// Test data: a byte pattern that any size and seed can ask for, bytes that
// do not compress, and bytes written as hex text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/bytes.h"

namespace vrdl::testkit {

// `n` bytes that differ by `seed` and never repeat themselves: no stretch
// of them recurs at another place, so data misplaced by any distance (a
// multiple of 64 KiB included) does not compare equal by chance. The same
// `n` and `seed` always give the same bytes, and a shorter pattern is the
// start of a longer one.
Bytes pattern(std::size_t n, unsigned seed = 1);

// `n` bytes that compress badly (a linear congruential sequence from
// `seed`), so that an output of them is large and takes a while to write.
Bytes noise(std::size_t n, std::uint32_t seed);

// `v` as 4 bytes, little-endian (core's append_le32 into a new buffer).
Bytes le32(std::uint32_t v);

// The bytes that `text` spells as hex digit pairs ("55 53 42 43", "5553");
// any other character is passed over, a last lone digit dropped.
Bytes hex(std::string_view text);

}  // namespace vrdl::testkit

// Test data: a byte pattern that any size and seed can ask for, and bytes
// written as hex text.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/bytes.h"

namespace vrdl::testkit {

// `n` bytes that repeat only every 64 KiB, and differ by `seed`: misplaced
// or shifted data does not compare equal by chance.
Bytes pattern(std::size_t n, unsigned seed = 1);

// The bytes that `text` spells as hex digit pairs ("55 53 42 43", "5553");
// any other character is passed over, a last lone digit dropped.
Bytes hex(std::string_view text);

}  // namespace vrdl::testkit

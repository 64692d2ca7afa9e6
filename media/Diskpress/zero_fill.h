// Clearing a large work buffer without touching what is zero already.
#pragma once

#include "core/bytes.h"

namespace vrdl {

// Makes every byte of `b` zero. Only the 4 KiB pieces that hold a byte other
// than zero are written: a piece of fresh memory that was never written
// stays unallocated, and one that is zero already costs a read.
void zero_fill(MutableByteView b);

}  // namespace vrdl

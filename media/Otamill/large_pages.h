// Room for large byte arrays (whole member files, whole images) that the
// kernel may back with huge pages: one page fault per 2 MiB instead of per
// 4 KiB, which is most of the cost of filling a fresh 12 MiB array.
#pragma once

#include <cstddef>

#include "core/bytes.h"

namespace vrdl {

// Reserves room for `n` bytes in the empty array `b` and, for the 2 MiB
// aligned part of it, asks for huge pages. Only a hint: where the kernel
// offers none, nothing changes. The array's size stays 0.
void reserve_large(Bytes& b, std::size_t n);

}  // namespace vrdl

// Large byte buffers. A page of fresh memory costs a fault on its first
// touch, and a 12 MiB image in 4 KiB pages costs some three thousand of
// them: more than copying the image itself. These helpers ask the system to
// back a large new buffer with huge pages where it offers them (Linux
// transparent huge pages, also in their "madvise" mode); elsewhere, or when
// the system declines, they are a plain reserve or copy. The bytes are the
// same either way.
#pragma once

#include <cstddef>

#include "core/bytes.h"

namespace vrdl {

// From this capacity on a buffer is worth huge pages: two of them.
inline constexpr std::size_t kLargeBytes = std::size_t{4} << 20;

// As bytes.reserve(capacity), asking for huge pages when the new storage
// holds kLargeBytes or more. Does nothing when the capacity is there.
void reserve_large_bytes(Bytes& bytes, std::size_t capacity);
// `size` zero bytes, as Bytes(size), in storage from reserve_large_bytes.
Bytes large_bytes(std::size_t size);
// A copy of `data`, as Bytes(data.begin(), data.end()), in storage from
// reserve_large_bytes.
Bytes large_copy(ByteView data);

}  // namespace vrdl

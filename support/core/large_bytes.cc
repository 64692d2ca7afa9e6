#include "core/large_bytes.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vrdl {

namespace {

// The huge page of the common 4 KiB-page systems; where it is larger, fewer
// of the advised pages become huge, and nothing else changes.
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// Advises the whole huge pages inside [p, p + n). Only a hint: storage that
// the system cannot back with huge pages keeps its ordinary ones.
void advise_huge_pages(std::uint8_t* p, std::size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const auto from = (reinterpret_cast<std::uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHugePage - 1);
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace

void reserve_large_bytes(Bytes& bytes, std::size_t capacity) {
  if (capacity <= bytes.capacity()) return;
  if (capacity < kLargeBytes) {
    bytes.reserve(capacity);
    return;
  }
  // The advice must come before the bytes move in, which reserve would do
  // at once: the new storage is advised empty and filled after.
  Bytes grown;
  grown.reserve(capacity);
  advise_huge_pages(grown.data(), grown.capacity());
  grown.assign(bytes.begin(), bytes.end());
  bytes.swap(grown);
}

Bytes large_bytes(std::size_t size) {
  Bytes bytes;
  reserve_large_bytes(bytes, size);
  bytes.resize(size);
  return bytes;
}

Bytes large_copy(ByteView data) {
  Bytes bytes;
  reserve_large_bytes(bytes, data.size());
  bytes.assign(data.begin(), data.end());
  return bytes;
}

}  // namespace vrdl

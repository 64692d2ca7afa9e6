/*
 * Reserves room for an array, then advises the kernel on the whole huge pages inside it.
 */
#include "Otamill/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace vrdl {

void reserve_large(Bytes& b, std::size_t n) {
  b.reserve(n);
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (n < kHuge) return;
  const auto start = reinterpret_cast<std::uintptr_t>(b.data());
  // Rounded inward to stay within the array: 3 MiB starting at address 1 MiB gives 2 to 4 MiB.
  const std::uintptr_t lo = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t hi = (start + n) & ~(kHuge - 1);
#ifdef MADV_HUGEPAGE
  if (hi > lo) (void)madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
#endif
}

}  // namespace vrdl

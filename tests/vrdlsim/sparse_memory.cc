/*
 * Stores a byte space as a map from page number to 4096-byte page, where a page absent from the
 * map stands for bytes that all hold the fill value. Reads, writes, fills and checksums call
 * check() first, so the page arithmetic after it works on a range inside the space. Only write()
 * makes pages and only fill() removes them; crc32() goes through read(), which leaves the map
 * alone.
 */
#include "vrdlsim/sparse_memory.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace vrdl::vrdlsim {

SparseMemory::SparseMemory(std::uint64_t size, std::uint8_t fill) : size_(size), fill_(fill) {
  if (size > (std::uint64_t{1} << 32)) throw std::invalid_argument("SparseMemory larger than 4 GiB");
}

bool SparseMemory::contains(std::uint64_t addr, std::uint64_t length) const {
  // Comparing with size_ - addr avoids addr + length, which could wrap; the first test keeps the
  // subtraction from going below zero. An empty range at addr == size_ passes.
  return addr <= size_ && length <= size_ - addr;
}

void SparseMemory::check(std::uint64_t addr, std::uint64_t length) const {
  if (!contains(addr, length)) throw std::out_of_range("SparseMemory access outside the space");
}

Bytes SparseMemory::read(std::uint64_t addr, std::size_t length) const {
  check(addr, length);
  Bytes out(length, fill_);
  std::uint64_t pos = addr;
  const std::uint64_t end = addr + length;
  // Visit only the pages that exist; the rest of `out` keeps the fill value.
  for (auto it = pages_.lower_bound(addr / kPage); it != pages_.end() && it->first * kPage < end; ++it) {
    const std::uint64_t page_start = it->first * kPage;
    // Clips the page to the range: read(4000, 200) takes 4000 to 4095 from page 0 and 4096 to 4199
    // from page 1.
    const std::uint64_t from = std::max(pos, page_start);
    const std::uint64_t to = std::min(end, page_start + kPage);
    std::copy(it->second.begin() + static_cast<std::ptrdiff_t>(from - page_start),
              it->second.begin() + static_cast<std::ptrdiff_t>(to - page_start),
              out.begin() + static_cast<std::ptrdiff_t>(from - addr));
  }
  return out;
}

void SparseMemory::write(std::uint64_t addr, ByteView data) {
  check(addr, data.size());
  std::size_t done = 0;
  while (done < data.size()) {
    const std::uint64_t pos = addr + done;
    const std::uint64_t in_page = pos % kPage;
    // Stops each piece at a page end: 10000 bytes at 4000 go in as 96, 4096, 4096 and 1712.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPage - in_page, data.size() - done));
    auto [it, made] = pages_.try_emplace(pos / kPage);
    // A new page starts as fill, so the bytes around the written piece still read as unwritten.
    if (made) it->second.assign(kPage, fill_);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(done), n,
                it->second.begin() + static_cast<std::ptrdiff_t>(in_page));
    done += n;
  }
}

void SparseMemory::fill(std::uint64_t addr, std::uint64_t length) {
  check(addr, length);
  const std::uint64_t end = addr + length;
  for (auto it = pages_.lower_bound(addr / kPage); it != pages_.end() && it->first * kPage < end;) {
    const std::uint64_t page_start = it->first * kPage;
    const std::uint64_t from = std::max(addr, page_start);
    const std::uint64_t to = std::min(end, page_start + kPage);
    if (from == page_start && to == page_start + kPage) {
      it = pages_.erase(it);  // wholly covered: the page reads as fill again
      continue;
    }
    std::fill(it->second.begin() + static_cast<std::ptrdiff_t>(from - page_start),
              it->second.begin() + static_cast<std::ptrdiff_t>(to - page_start), fill_);
    ++it;
  }
}

std::uint32_t SparseMemory::crc32(std::uint64_t addr, std::uint64_t length) const {
  check(addr, length);
  uLong crc = ::crc32(0L, Z_NULL, 0);
  std::uint64_t pos = addr;
  const std::uint64_t end = addr + length;
  while (pos < end) {
    // Chaining the CRC page by page gives the same value as one pass, while holding at most 4096
    // bytes at a time.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPage - pos % kPage, end - pos));
    const Bytes part = read(pos, n);
    crc = ::crc32(crc, part.data(), static_cast<uInt>(n));
    pos += n;
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace vrdl::vrdlsim

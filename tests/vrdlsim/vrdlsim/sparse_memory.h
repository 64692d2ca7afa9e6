// SparseMemory: a byte space of up to 4 GiB for the simulated device's memory
// and storage partitions. Bytes live in 4 KiB pages that are made on first
// write; a byte never written (or filled again) reads as the fill value, so a
// whole 32-bit address space or a large partition costs only what is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "core/bytes.h"

namespace vrdl::vrdlsim {

class SparseMemory {
 public:
  // `size`: bytes in the space, at most 2^32. `fill`: what unwritten bytes read
  // as (0x00 for memory, 0xFF for storage that erases to 0xFF).
  SparseMemory(std::uint64_t size, std::uint8_t fill);

  std::uint64_t size() const { return size_; }
  std::uint8_t fill_value() const { return fill_; }
  // True when [addr, addr + length) lies inside the space.
  bool contains(std::uint64_t addr, std::uint64_t length) const;

  // The caller checks contains() first; outside the space these throw
  // std::out_of_range.
  Bytes read(std::uint64_t addr, std::size_t length) const;
  void write(std::uint64_t addr, ByteView data);
  // Sets [addr, addr + length) back to the fill value (an erase).
  void fill(std::uint64_t addr, std::uint64_t length);
  // zlib's CRC-32 of [addr, addr + length), as the device computes it when
  // asked to check written firmware.
  std::uint32_t crc32(std::uint64_t addr, std::uint64_t length) const;

  // Pages in use (a test can see that erase frees them).
  std::size_t pages() const { return pages_.size(); }

 private:
  static constexpr std::uint64_t kPage = 4096;
  void check(std::uint64_t addr, std::uint64_t length) const;

  std::uint64_t size_;
  std::uint8_t fill_;
  std::map<std::uint64_t, Bytes> pages_;  // page number -> kPage bytes
};

}  // namespace vrdl::vrdlsim

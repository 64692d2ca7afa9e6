// The sparse byte space under the simulated memory and storage.
#include "vrdlsim/sparse_memory.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <numeric>
#include <stdexcept>

namespace vrdl::vrdlsim {
namespace {

// The values wrap after 255, so byte i is (first + i) modulo 256.
Bytes counting(std::size_t n, std::uint8_t first = 0) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), first);
  return b;
}

TEST(SparseMemory, WritesAcrossPagesReadBackAndTheRestReadsAsFill) {
  SparseMemory m(1 << 20, 0xFF);
  const Bytes data = counting(10000, 7);
  m.write(4000, data);  // spans four pages, none of them whole at the ends
  EXPECT_EQ(m.read(4000, data.size()), data);
  // Both reads touch pages the write made: 3998 is in page 0, and 14000, the first byte past the
  // data, is in page 3. They show that the unwritten parts of a made page hold the fill value.
  EXPECT_EQ(m.read(3998, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(m.read(14000, 3), (Bytes{0xFF, 0xFF, 0xFF}));
  const Bytes around = m.read(3990, 20);
  EXPECT_EQ(Bytes(around.begin(), around.begin() + 10), Bytes(10, 0xFF));
  EXPECT_EQ(Bytes(around.begin() + 10, around.end()), Bytes(data.begin(), data.begin() + 10));
}

TEST(SparseMemory, FillRestoresBytesAndDropsWholePages) {
  SparseMemory m(1 << 20, 0xFF);
  m.write(0, counting(16384));
  ASSERT_EQ(m.pages(), 4u);
  // The range ends before 100 + 8192 = 8292, so page 2, which starts at 8192, loses its first 100
  // bytes.
  m.fill(100, 8192);  // part of page 0, all of page 1, part of page 2
  EXPECT_EQ(m.pages(), 3u);
  const Bytes after = m.read(0, 16384);
  for (std::size_t i = 0; i < after.size(); ++i) {
    const bool erased = i >= 100 && i < 8292;
    ASSERT_EQ(after[i], erased ? 0xFF : static_cast<std::uint8_t>(i)) << "at " << i;
  }
  m.fill(0, m.size());
  EXPECT_EQ(m.pages(), 0u);
}

TEST(SparseMemory, Crc32MatchesZlibOverTheFlatBytes) {
  SparseMemory m(1 << 16, 0xFF);
  m.write(5000, counting(3000));
  // Bytes 1000 to 9999 touch pages 0 to 2, but only page 1 exists, so the CRC must count the fill
  // bytes of missing pages too.
  const Bytes flat = m.read(1000, 9000);
  const auto want = static_cast<std::uint32_t>(::crc32(0, flat.data(), static_cast<uInt>(flat.size())));
  EXPECT_EQ(m.crc32(1000, 9000), want);
  EXPECT_EQ(m.crc32(0, 0), 0u);
}

TEST(SparseMemory, BoundsUpToFourGiB) {
  SparseMemory m(std::uint64_t{1} << 32, 0x00);
  EXPECT_TRUE(m.contains(0xFFFFFFF0u, 16));
  EXPECT_FALSE(m.contains(0xFFFFFFF0u, 17));
  // A start beyond the space is refused even for an empty range.
  EXPECT_FALSE(m.contains(std::uint64_t{1} << 33, 0));
  // The last 16 bytes end exactly at 2^32, an end that needs 64-bit arithmetic.
  m.write(0xFFFFFFF0u, counting(16));
  EXPECT_EQ(m.read(0xFFFFFFF0u, 16), counting(16));
  EXPECT_THROW(m.read(0xFFFFFFF0u, 17), std::out_of_range);
  EXPECT_THROW(SparseMemory((std::uint64_t{1} << 32) + 1, 0), std::invalid_argument);
}

}  // namespace
}  // namespace vrdl::vrdlsim

/*
 * Checks the ring's position arithmetic on a single thread where it is most delicate: completely
 * full, ending exactly at the end of the array, and crossing it. One byte of kBufLen stays unused,
 * so equal positions can only mean empty. Most tests first shift both positions close to the end
 * with advance_to().
 */
#include "iface/rx_ring.h"

#include <gtest/gtest.h>

#include <memory>

#include "testkit/bytes.h"

namespace vrdl {
namespace {

constexpr std::size_t kLen = RxRing::kBufLen;

using vrdl::testkit::pattern;

// Moves both positions to `pos` by storing and reading that many bytes.
void advance_to(RxRing& ring, std::size_t pos) {
  // Expects a fresh ring, whose positions are 0, and a `pos` of at most kCapacity, since a larger
  // chunk is refused.
  Bytes b(pos);
  ASSERT_TRUE(ring.store_chunk(b));
  ASSERT_EQ(ring.read(pos).size(), pos);
  ASSERT_EQ(ring.read_position(), pos % kLen);
}

TEST(RxRing, ExactFillOfCapacityIsStoredAndAFullRingRefusesMore) {
  auto ring = std::make_unique<RxRing>();
  EXPECT_EQ(ring->free_space(), kLen);
  EXPECT_FALSE(ring->store_chunk(Bytes(kLen)));  // would make full look empty
  EXPECT_EQ(ring->buffered(), 0u);

  Bytes all = pattern(RxRing::kCapacity);
  ASSERT_TRUE(ring->store_chunk(all));
  EXPECT_EQ(ring->buffered(), RxRing::kCapacity);
  EXPECT_EQ(ring->free_space(), 1u);
  EXPECT_FALSE(ring->store_chunk(Bytes(1)));
  EXPECT_EQ(ring->buffered(), RxRing::kCapacity);

  EXPECT_EQ(ring->read(kLen), all);  // asks for more than buffered: gets what is there
  EXPECT_EQ(ring->buffered(), 0u);
}

TEST(RxRing, ChunkAndReadEndingExactlyAtTheEndWrapToZero) {
  auto ring = std::make_unique<RxRing>();
  advance_to(*ring, kLen - 100);
  Bytes chunk = pattern(100, 3);
  ASSERT_TRUE(ring->store_chunk(chunk));
  EXPECT_EQ(ring->write_position(), 0u);
  EXPECT_EQ(ring->read(100), chunk);
  EXPECT_EQ(ring->read_position(), 0u);
}

TEST(RxRing, ChunkAndReadAcrossTheEndKeepArrivalOrder) {
  auto ring = std::make_unique<RxRing>();
  advance_to(*ring, kLen - 10);
  Bytes first = pattern(25, 1), second = pattern(40, 9);
  ASSERT_TRUE(ring->store_chunk(first));
  // 25 bytes from kLen - 10: ten fill the end, fifteen go to the start.
  EXPECT_EQ(ring->write_position(), 15u);
  ASSERT_TRUE(ring->store_chunk(second));
  EXPECT_EQ(ring->buffered(), 65u);

  Bytes got = ring->read(30);  // crosses the end of the array
  EXPECT_EQ(ring->read_position(), 20u);
  // Asks for more than the 35 bytes left of 65, so it empties the ring.
  Bytes rest = ring->read(100);
  got.insert(got.end(), rest.begin(), rest.end());
  Bytes want = first;
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(got, want);
}

TEST(RxRing, DiscardDropsAtMostWhatIsBufferedAndWraps) {
  auto ring = std::make_unique<RxRing>();
  advance_to(*ring, kLen - 2);
  ASSERT_TRUE(ring->store_chunk(pattern(6)));
  // Lies at kLen - 2 up to 4. Dropping four moves the read position to 2, and two bytes remain for
  // the oversized discard.
  EXPECT_EQ(ring->discard(4), 4u);
  EXPECT_EQ(ring->read_position(), 2u);
  EXPECT_EQ(ring->discard(100), 2u);
  EXPECT_EQ(ring->buffered(), 0u);
  EXPECT_EQ(ring->read(5), Bytes{});
}

}  // namespace
}  // namespace vrdl

// Large byte buffers: the same bytes as a plain reserve, resize or copy,
// below and above the size from which huge pages are asked for.
#include "core/large_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "testkit/bytes.h"

namespace vrdl {
namespace {

using vrdl::testkit::pattern;

TEST(LargeBytes, KeepTheBytesAtEverySize) {
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, kLargeBytes - 1, kLargeBytes, 3 * kLargeBytes + 12345}) {
    SCOPED_TRACE(n);
    const Bytes source = pattern(n);

    Bytes zeros = large_bytes(n);
    EXPECT_EQ(zeros, Bytes(n, 0));
    EXPECT_EQ(large_copy(source), source);

    // Growing a buffer that holds bytes keeps them, in order, and its size.
    Bytes grown = pattern(n / 3);
    reserve_large_bytes(grown, n + 100);
    EXPECT_GE(grown.capacity(), n + 100);
    EXPECT_EQ(grown, pattern(n / 3));
    grown.insert(grown.end(), source.begin(), source.end());
    EXPECT_EQ(grown.size(), n / 3 + n);
    EXPECT_TRUE(std::equal(source.begin(), source.end(), grown.begin() + static_cast<std::ptrdiff_t>(n / 3)));
  }
}

TEST(LargeBytes, ReserveLeavesABufferWithRoomAlone) {
  Bytes b = pattern(kLargeBytes);
  b.reserve(2 * kLargeBytes);
  const std::uint8_t* data = b.data();
  reserve_large_bytes(b, 2 * kLargeBytes);
  reserve_large_bytes(b, 10);
  EXPECT_EQ(b.data(), data);
  EXPECT_EQ(b, pattern(kLargeBytes));
}

}  // namespace
}  // namespace vrdl

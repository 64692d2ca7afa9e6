// The firmware object's file buffer: zero-filled at its full size, and a
// move hands the bytes over and leaves the source empty (freed once only).
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "Imgcraft/file_buffer.h"

namespace vrdl {
namespace {

TEST(FileBufferTest, ZeroFilledAtFullSizeAndMovedOnce) {
  FileBuffer a(3 << 20);
  ASSERT_EQ(a.size(), std::size_t{3} << 20);
  EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](std::uint8_t b) { return b == 0; }));
  a[0] = 7;
  a.back() = 9;
  MutableByteView view = a;
  EXPECT_EQ(view.data(), a.data());
  EXPECT_EQ(view.size(), a.size());

  FileBuffer b(std::move(a));
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.data(), nullptr);
  ASSERT_EQ(b.size(), std::size_t{3} << 20);
  EXPECT_EQ(b[0], 7);
  EXPECT_EQ(b.back(), 9);

  FileBuffer c(16);
  c = std::move(b);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(c.back(), 9);
  c = std::move(c);  // a self-move keeps the bytes
  EXPECT_EQ(c.back(), 9);

  FileBuffer none(0);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.begin(), none.end());
}

}  // namespace
}  // namespace vrdl

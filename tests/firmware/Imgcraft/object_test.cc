// The firmware object's creation, reporting and close.
#include <gtest/gtest.h>

#include "imgcraft_fixture.h"

namespace vrdl::imgtest {
namespace {

TEST(AlignSizeTest, RoundsUpToWholeUnits) {
  struct Case {
    std::size_t x, y, want;
  };
  for (const Case& c : {Case{0, 32, 0}, Case{32, 32, 32}, Case{33, 32, 64}, Case{33, 1, 33}, Case{1, 512, 512}})
    EXPECT_EQ(AlignSize(c.x, c.y), c.want) << c.x << " " << c.y;
  EXPECT_THROW(AlignSize(5, 0), Error);
}

}  // namespace
}  // namespace vrdl::imgtest

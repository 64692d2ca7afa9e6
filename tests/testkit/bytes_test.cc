#include "testkit/bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <unordered_set>

#include "testkit/process.h"
#include "testkit/shell.h"

namespace vrdl::testkit {
namespace {

// The first shift at which `b` compares equal with itself moved by that
// many bytes, over at least `min_overlap` bytes; 0 when there is none.
std::size_t first_repeat(const Bytes& b, std::size_t min_overlap) {
  // Byte by byte, to stop at the first difference: memcmp (which std::equal
  // becomes) is checked over both ranges whole under a sanitizer, and the
  // loop would take quadratic time.
  for (std::size_t shift = 1; shift + min_overlap <= b.size(); ++shift) {
    std::size_t i = 0;
    while (i + shift < b.size() && b[i] == b[i + shift]) ++i;
    if (i + shift == b.size()) return shift;
  }
  return 0;
}

// A test that moves N bytes and finds them misplaced by a whole number of
// blocks must see a difference: the largest sizes the suites move.
TEST(Pattern, NeverRepeatsOverTheSizesTheTestsMove) {
  struct Case {
    std::size_t size;
    unsigned seed;
  };
  const Case cases[] = {
      {(64u << 10) + 4096, 1}, {(1u << 20) + 5, 8}, {2u << 20, 4}, {4u << 20, 9}, {(12u << 20) + 12345, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes b = pattern(c.size, c.seed);
    EXPECT_EQ(first_repeat(b, 16), 0u);
    // No two 256-byte pieces at 256-byte boundaries are alike: a chunk
    // written to the wrong place shows.
    std::unordered_set<std::string_view> pieces;
    const std::string_view all(reinterpret_cast<const char*>(b.data()), b.size());
    for (std::size_t at = 0; at + 256 <= b.size(); at += 256)
      ASSERT_TRUE(pieces.insert(all.substr(at, 256)).second) << "the piece at " << at << " occurs before";
  }
}

TEST(Pattern, SeedsDifferAndAShortPatternStartsALongOne) {
  EXPECT_NE(pattern(4096, 1), pattern(4096, 2));
  const Bytes small = pattern(1000, 3);
  const Bytes large = pattern(1u << 20, 3);
  EXPECT_TRUE(std::equal(small.begin(), small.end(), large.begin()));
}

TEST(Le32, LittleEndianFourBytes) { EXPECT_EQ(le32(0x11223344), (Bytes{0x44, 0x33, 0x22, 0x11})); }

// A word the shell takes back as it was, quotes, spaces and $ included.
TEST(Quote, TheShellGetsTheWordBack) {
  for (const std::string word : {"plain", "two words", "it's", "'", "$HOME `x` \\ \"", ""}) {
    SCOPED_TRACE(word);
    const RunResult r = run_shell("printf %s " + quote(word));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, word);
  }
}

}  // namespace
}  // namespace vrdl::testkit

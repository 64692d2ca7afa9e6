// The buffer and name helpers: field filling, word sums and 8.3 names.

#include "Vaultkit/buffers.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/error.h"

namespace vrdl {
namespace {

// The shorter of field and source sets the length. Bytes past a short source keep their old value,
// so callers that need padding must fill the field first, and a long source is cut without a
// terminator.
TEST(BufferCopy, FillsUpToTheShorterAndLeavesTheRest) {
  std::array<std::uint8_t, 12> field;
  field.fill(0xEE);
  buffer_copy(field, std::string("hello"), char_code);
  EXPECT_EQ(std::string(field.begin(), field.begin() + 5), "hello");
  for (std::size_t i = 5; i < 12; ++i) EXPECT_EQ(field[i], 0xEE) << i;

  field.fill(0xEE);
  buffer_copy(field, std::string("abcdefghijklmnopqrst"), char_code);
  EXPECT_EQ(std::string(field.begin(), field.end()), "abcdefghijkl");

  // Any sequence and conversion; results keep their low 8 bits.
  std::array<std::uint8_t, 3> small{};
  // 258 is 0x102 and keeps 2, -1 keeps 0xFF, and the fourth value has no room.
  buffer_copy(small, std::vector<int>{1, 258, -1, 9}, [](int v) { return v; });
  EXPECT_EQ(small, (std::array<std::uint8_t, 3>{1, 2, 0xFF}));
}

// A trailing part of a word is ignored, but a length beyond the data throws, even where the extra
// byte would not complete a word, as with 9 of 8.
TEST(Checksum, SumsWholeLittleEndianWords) {
  const Bytes data = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  EXPECT_EQ(checksum_4(data, 8), 0x04030201u + 0x08070605u);
  EXPECT_EQ(checksum_4(data, 7), 0x04030201u);  // the last 3 bytes are not a word
  EXPECT_EQ(checksum_4(data, 3), 0u);
  EXPECT_EQ(checksum_4(data, 0), 0u);
  EXPECT_EQ(checksum_4(Bytes(16, 0xFF), 16), 0xFFFFFFFCu);  // wraps: 2^32 - 4
  EXPECT_EQ(checksum_4(ByteView(data).subspan(4), 4), 0x08070605u);
  EXPECT_EQ(checksum_2(Bytes{0x01, 0x02, 0x03, 0x04}, 4), 0x0604);
  EXPECT_EQ(checksum_2(Bytes{0x01, 0x02, 0x03}, 3), 0x0201);
  // Three words of 0xFFFF, each -1 modulo 2^16, sum to -3, which is 0xFFFD.
  EXPECT_EQ(checksum_2(Bytes(6, 0xFF), 6), 0xFFFD);
  EXPECT_THROW(checksum_4(data, 9), Error);
  EXPECT_THROW(checksum_2(data, 12), Error);
}

// The name splits at its first dot, so "a.b.c" has the extension "b.c". Each half is padded with
// spaces to 8 and 3; a longer half or a missing dot gives no name.
TEST(File83, FormsElevenCharacterNames) {
  struct Case {
    const char* name;
    std::optional<std::string> expect;
  };
  const Case cases[] = {
      {"boot.bin", "BOOT    BIN"},
      {"abcdefgh.txt", "ABCDEFGHTXT"},
      {"a.b", "A       B  "},
      {".cfg", "        CFG"},
      {"a.b.c", "A       B.C"},
      {"Mixed9.c", "MIXED9  C  "},
      {"name.", "NAME       "},
      {"abcdefghi.txt", std::nullopt},
      {"name.text", std::nullopt},
      {"noextension", std::nullopt},
      {"", std::nullopt},
      {"\xc3\xa9t\xc3\xa9.bin", "\xc3\xa9T\xc3\xa9     BIN"},  // characters, not bytes, are counted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_8_3(c.name), c.expect);
  }
}

}  // namespace
}  // namespace vrdl

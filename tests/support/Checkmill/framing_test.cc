// CRC insertion per unit and block scrambling, restart sections included.
#include <gtest/gtest.h>

#include "Checkmill/checkmill.h"
#include "testkit/bytes.h"
#include "Checkmill/numassist.h"
#include "fixture.h"

namespace vrdl {
namespace {

Bytes hex(std::initializer_list<int> v) { return Bytes(v.begin(), v.end()); }

// One slot as the CRC insertion lays it out: the unit's bytes, then their CRC low byte first.
Bytes slot(std::string_view unit_bytes) {
  Bytes s = to_bytes(unit_bytes);
  auto c = crc16_itu(s);
  append_le16(s, c);
  return s;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

using InsertItuCrc16Test = MathObjectTest;

TEST_F(InsertItuCrc16Test, WorkedExamples) {
  load();
  const ByteView digits = as_bytes("123456789");
  EXPECT_EQ(math_.Insert_ITU_CRC16(digits, 9), hex({0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x89, 0xF6}));
  EXPECT_EQ(math_.Insert_ITU_CRC16(digits, 4),
            hex({0x31, 0x32, 0x33, 0x34, 0xC8, 0xD1, 0x35, 0x36, 0x37, 0x38, 0x49, 0xEC, 0x39, 0x00, 0x00, 0x00, 0x0D,
                 0x6D}));
  EXPECT_NE(log_text().find("Insert consume "), std::string::npos);
}

TEST_F(InsertItuCrc16Test, SizesPaddingAndLength) {
  load();
  EXPECT_TRUE(math_.Insert_ITU_CRC16({}, 4).empty());
  EXPECT_EQ(math_.Insert_ITU_CRC16(as_bytes("12345678"), 4), concat({slot("1234"), slot("5678")}));
  EXPECT_EQ(math_.Insert_ITU_CRC16(as_bytes("12345678"), 1).size(), 24u);
  // A length covers the leading bytes only and sets the output's size.
  EXPECT_EQ(math_.Insert_ITU_CRC16(as_bytes("123456789"), 4, 5), concat({slot("1234"), slot(std::string("5\0\0\0", 4))}));
  EXPECT_TRUE(math_.Insert_ITU_CRC16(as_bytes("123"), 4, 0).empty());
}

TEST_F(InsertItuCrc16Test, BadArgumentsAreRefused) {
  load();
  EXPECT_EQ(expect_error([&] { math_.Insert_ITU_CRC16(as_bytes("123"), 0); }).kind(), "ValueError");
  EXPECT_EQ(expect_error([&] { math_.Insert_ITU_CRC16(as_bytes("123"), 2, 4); }).kind(), "IndexError");
}

TEST_F(InsertItuCrc16Test, RestartsCopyRawBytesAndRestartTheSlots) {
  load();
  // Raw bytes up to the restart, no CRC; then slots from there.
  EXPECT_EQ(math_.Insert_ITU_CRC16(as_bytes("ABCDEFGHIJ"), 4, std::nullopt, {{2, 0, 2}}),
            concat({to_bytes("AB"), slot("CDEF"), slot("GHIJ"), Bytes(4, 0)}));
  EXPECT_NE(log_text().find("Reset CRC: 2, 2, 0"), std::string::npos);
  EXPECT_NE(log_text().find("Reset CRC: 2, 0, 2"), std::string::npos);

  // A restart on the ordinary slot grid (12, with slots of 6) keeps two bytes back.
  EXPECT_EQ(math_.Insert_ITU_CRC16(as_bytes("ABCDEFGHIJKLMN"), 4, std::nullopt, {{1, 0, 12}}),
            concat({to_bytes("A"), slot("BCDE"), to_bytes("FGH"), Bytes(2, 0), slot("IJKL"),
                    slot(std::string("MN\0\0", 4))}));
}

TEST_F(InsertItuCrc16Test, RestartListsWithoutASoundResultAreRefused) {
  load();
  struct Case {
    const char* data;
    std::vector<RestartSection> sections;
    const char* kind;
  };
  const Case cases[] = {
      {"ABCDEFGH", {{0, 0, 0}}, "ValueError"},     // on the grid at the current slot: a count of -2
      {"ABCDEFGHIJ", {{6, 0, 3}}, "ValueError"},   // goes backwards
      {"ABCDEFGH", {{2, 0, 13}}, "IndexError"},    // beyond the 12-byte output
      {"ABCDEFGH", {{2, 0, 2}}, "IndexError"},     // the slots after it no longer fit the output
      {"ABC", {{5, 0, 5}}, "IndexError"},          // raw bytes beyond the 3 bytes of data
  };
  for (const auto& c : cases) {
    Error e = expect_error([&] { math_.Insert_ITU_CRC16(as_bytes(c.data), 4, std::nullopt, c.sections); });
    EXPECT_EQ(e.kind(), c.kind) << c.data << ": " << e.what();
  }
}

// The scrambler's rule for one block, from the library's generators.
Bytes scramble_block(Bytes block, std::uint32_t key) {
  int seed32 = static_cast<int>(key);
  int seed8 = Gen_Code8(seed32);
  for (std::size_t j = 0; j + 1 < block.size(); ++j) {
    std::uint8_t old = block[j];
    block[j] = static_cast<std::uint8_t>(old ^ seed8);
    seed32 = Gen_Code32(seed32, old);
    seed8 = Gen_Code8(seed32);
  }
  block.back() = static_cast<std::uint8_t>(block.back() ^ seed8);
  return block;
}

Bytes part(const Bytes& b, std::size_t from, std::size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

using NumassistEncryptTest = MathObjectTest;
constexpr std::uint32_t kKey = 0xA5C3E1F7;

TEST_F(NumassistEncryptTest, WholeBlocksAreScrambledInPlace) {
  load();
  const Bytes plain = testkit::noise(12, 1);
  Bytes data = plain;
  EncryptResult r = math_.Encrypt(data, kKey, 4);
  EXPECT_TRUE(r.in_place);
  EXPECT_TRUE(r.padded.empty());
  EXPECT_EQ(&r.data(data), &data);
  for (std::size_t b = 0; b < 12; b += 4) {
    EXPECT_EQ(data[b], plain[b] ^ Gen_Code8(static_cast<int>(kKey))) << b;
    EXPECT_EQ(part(data, b, 4), scramble_block(part(plain, b, 4), kKey)) << b;
  }
  EXPECT_NE(log_text().find("Encryption consume "), std::string::npos);
}

TEST_F(NumassistEncryptTest, EqualBlocksScrambleEqualAndOneByteBlocksTakeTheFirstCode) {
  load();
  Bytes data = concat({to_bytes("same block 17"), to_bytes("same block 17")});
  math_.Encrypt(data, kKey, 13);
  EXPECT_EQ(part(data, 0, 13), part(data, 13, 13));
  EXPECT_NE(part(data, 0, 13), to_bytes("same block 17"));

  Bytes bytes = {0x00, 0x11, 0x22};
  math_.Encrypt(bytes, kKey, 1);
  const int code = Gen_Code8(static_cast<int>(kKey));
  EXPECT_EQ(bytes, hex({0x00 ^ code, 0x11 ^ code, 0x22 ^ code}));
}

TEST_F(NumassistEncryptTest, PartialLastBlockWorksOnAPaddedCopy) {
  load();
  const Bytes plain = testkit::noise(10, 2);
  Bytes data = plain;
  EncryptResult r = math_.Encrypt(data, kKey, 4);
  EXPECT_FALSE(r.in_place);
  EXPECT_EQ(data, plain);  // the input is unchanged
  ASSERT_EQ(r.padded.size(), 12u);
  EXPECT_EQ(&r.data(data), &r.padded);
  Bytes padded_plain = plain;
  padded_plain.resize(12, 0);
  EXPECT_EQ(part(r.padded, 8, 4), scramble_block(part(padded_plain, 8, 4), kKey));
  EXPECT_EQ(part(r.padded, 0, 4), scramble_block(part(plain, 0, 4), kKey));
}

TEST_F(NumassistEncryptTest, OffsetAndSizeBoundTheBlocks) {
  load();
  const Bytes plain = testkit::noise(12, 3);

  Bytes data = plain;
  EXPECT_TRUE(math_.Encrypt(data, kKey, 4, 3).in_place);
  EXPECT_EQ(part(data, 0, 3), part(plain, 0, 3));
  EXPECT_EQ(part(data, 3, 4), scramble_block(part(plain, 3, 4), kKey));
  EXPECT_EQ(part(data, 7, 4), scramble_block(part(plain, 7, 4), kKey));
  EXPECT_EQ(data[11], plain[11]);

  // An explicit end that is not a multiple: the copy keeps every input byte
  // (none is cut off after the end), the blocks up to the aligned end are scrambled.
  data = plain;
  EncryptResult r = math_.Encrypt(data, kKey, 4, 0, 6);
  EXPECT_FALSE(r.in_place);
  EXPECT_EQ(data, plain);
  ASSERT_EQ(r.padded.size(), 12u);
  EXPECT_EQ(part(r.padded, 0, 4), scramble_block(part(plain, 0, 4), kKey));
  EXPECT_EQ(part(r.padded, 4, 4), scramble_block(part(plain, 4, 4), kKey));
  EXPECT_EQ(part(r.padded, 8, 4), part(plain, 8, 4));

  // An end on a block boundary before the data's end works in place up to it.
  data = plain;
  EXPECT_TRUE(math_.Encrypt(data, kKey, 4, 0, 8).in_place);
  EXPECT_EQ(part(data, 8, 4), part(plain, 8, 4));

  // offset + size beyond the data: the end becomes the data's end.
  data = plain;
  EXPECT_TRUE(math_.Encrypt(data, kKey, 4, 4, 10).in_place);
  EXPECT_EQ(part(data, 8, 4), scramble_block(part(plain, 8, 4), kKey));
}

TEST_F(NumassistEncryptTest, RestartsMoveTheBlockStart) {
  load();
  const Bytes plain = testkit::noise(16, 4);
  Bytes data = plain;
  math_.Encrypt(data, kKey, 4, 0, std::nullopt, {{6, 0, 12}});
  EXPECT_EQ(part(data, 0, 4), scramble_block(part(plain, 0, 4), kKey));
  EXPECT_EQ(part(data, 4, 2), part(plain, 4, 2));  // skipped up to the restart
  EXPECT_EQ(part(data, 6, 4), scramble_block(part(plain, 6, 4), kKey));
  EXPECT_EQ(part(data, 10, 2), part(plain, 10, 2));
  EXPECT_EQ(part(data, 12, 4), scramble_block(part(plain, 12, 4), kKey));
  EXPECT_NE(log_text().find("Reset randomize: 4, 6"), std::string::npos);
  EXPECT_NE(log_text().find("Reset randomize: a, c"), std::string::npos);
}

TEST_F(NumassistEncryptTest, BadArgumentsAreRefusedAndChangeNothing) {
  load();
  const Bytes plain = testkit::noise(12, 5);
  struct Case {
    std::size_t unit;
    std::size_t offset;
    std::optional<std::size_t> size;
    std::vector<RestartSection> sections;
    const char* kind;
  };
  const Case cases[] = {
      {0, 0, std::nullopt, {}, "ValueError"},
      {4, 0, 13, {}, "IndexError"},
      {4, 0, std::nullopt, {{8, 0, 4}}, "ValueError"},   // goes backwards
      {4, 3, std::nullopt, {{2, 0, 6}}, "ValueError"},   // before the first block
      {4, 0, std::nullopt, {{4, 0, 13}}, "IndexError"},  // beyond the data
  };
  for (const auto& c : cases) {
    Bytes data = plain;
    Error e = expect_error([&] { math_.Encrypt(data, kKey, c.unit, c.offset, c.size, c.sections); });
    EXPECT_EQ(e.kind(), c.kind) << e.what();
    EXPECT_EQ(data, plain);
  }
}

}  // namespace
}  // namespace vrdl

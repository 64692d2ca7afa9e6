// The module-level CRC and checksum functions: the reference values that the
// native routines must match.
#include "Checkmill/checkmill.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/error.h"
#include "fixture.h"
#include "testkit/process.h"

namespace vrdl {
namespace {

// The tables are linear under XOR, so entry 3 is entry 1 ^ entry 2: 0x31 ^ 0x62 = 0x53, and 0x1021
// ^ 0x2042 = 0x3063. A wrong polynomial or bit order shows in the first entries already.
TEST(CrcTables, FirstAndLastEntries) {
  const std::uint8_t crc8_first[] = {0x00, 0x31, 0x62, 0x53, 0xC4};
  const std::uint16_t ccitt_first[] = {0x0000, 0x1021, 0x2042, 0x3063, 0x4084};
  const std::uint16_t itu_first[] = {0x0000, 0x1189, 0x2312, 0x329B, 0x4624};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(CRC8_MAXIM_TABLE[i], crc8_first[i]) << i;
    EXPECT_EQ(CRC16_CCITT_TABLE[i], ccitt_first[i]) << i;
    EXPECT_EQ(CRC16_ITU_TABLE[i], itu_first[i]) << i;
  }
  EXPECT_EQ(CRC8_MAXIM_TABLE[255], 0xAC);
  EXPECT_EQ(CRC16_CCITT_TABLE[255], 0x1EF0);
  EXPECT_EQ(CRC16_ITU_TABLE[255], 0x0F78);
}

TEST(Reflect, ReversesWithinTheFieldAndKeepsWiderValuesWhole) {
  struct Case {
    std::uint64_t data;
    int bits;
    std::uint64_t want;
  };
  const Case cases[] = {
      {1, 8, 128},
      {0x8000, 16, 1},
      {0, 16, 0},
      {0x6F91, 16, 0x89F6},
      {0x01, 1, 1},
      {0b1011, 4, 0b1101},
      {0b10, 8, 0b01000000},
      // More significant bits than the field: all of them reversed, nothing appended.
      {0b110, 2, 0b011},
      {0x1234, 8, 0x589},
      {0x8000000000000000ull, 64, 1},
      {1, 64, 0x8000000000000000ull},
      {0x8000000000000000ull, 65, 2},  // 64 digits reversed, one zero appended: still fits
  };
  for (const auto& c : cases) EXPECT_EQ(reflect(c.data, c.bits), c.want) << c.data << "/" << c.bits;
  EXPECT_EQ(reflect(0, 1000), 0u);
  EXPECT_EQ(expect_error([] { reflect(1, 65); }).kind(), "ValueError");
}

TEST(TableCrcs, CheckValues) {
  const ByteView digits = as_bytes("123456789");
  const ByteView abc = as_bytes("abc");
  // The first two functions take the length apart from the data; crc16_itu goes by the size of its
  // view.
  EXPECT_EQ(crc8_maxim(digits, 9), 0xA2);
  EXPECT_EQ(crc8_maxim(abc, 3), 0xA9);
  EXPECT_EQ(crc16_ccitt(digits, 9), 0x31C3);
  EXPECT_EQ(crc16_ccitt(abc, 3), 0x9DD6);
  EXPECT_EQ(crc16_itu(digits), 0xF689);
  EXPECT_EQ(crc16_itu(abc), 0x865B);
  // With no data the ITU form returns its start value, 0xFFFF; the other two start from 0, as
  // their zero-length results show.
  EXPECT_EQ(crc16_itu({}), 0xFFFF);
  EXPECT_EQ(_crc16_itu(digits, 0xFFFF, CRC16_ITU_TABLE), 0xF689);
  // A length covers a prefix only.
  EXPECT_EQ(crc8_maxim(as_bytes("abcdef"), 3), 0xA9);
  EXPECT_EQ(crc16_ccitt(as_bytes("abcdef"), 3), 0x9DD6);
  EXPECT_EQ(crc8_maxim(digits, 0), 0);
  EXPECT_EQ(crc16_ccitt(digits, 0), 0);
}

TEST(TableCrcs, InitialValueOfTheItuCrcIsInNormalBitOrder) {
  // Starting from the value a first part ends in continues that part's CRC:
  // crc16_itu gives back the normal-order form, which reflect() turns into
  // the register again.
  const ByteView digits = as_bytes("123456789");
  auto first = crc16_itu(digits.first(4));
  // The returned value has its two bytes the other way round from what the initial value expects,
  // so they are swapped first: 0x865B would be handed on as 0x5B86.
  auto v = static_cast<std::uint16_t>(((first >> 8) & 0xFF) | ((first & 0xFF) << 8));
  EXPECT_EQ(crc16_itu(digits.subspan(4), v), crc16_itu(digits));
}

TEST(CheckSums, WordSumsWrapAndSkipPartialWords) {
  const Bytes data = {0xFF, 0xFF, 0x02, 0x00, 0x05};
  EXPECT_EQ(CheckSum16(data, 5), 1);  // 0xFFFF + 0x0002 wraps; the odd byte is not counted
  EXPECT_EQ(CheckSum16(data, 4), 1);
  EXPECT_EQ(CheckSum16(data, 1), 0);
  const Bytes words = {0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03};
  // The words are little-endian: 0xFFFFFFFF + 3 wraps to 2, and the last three bytes make no full
  // word. With length 7 only the first word counts.
  EXPECT_EQ(CheckSum32(words, 11), 2u);
  EXPECT_EQ(CheckSum32(words, 7), 0xFFFFFFFFu);
  EXPECT_EQ(CheckSum16({}, 0), 0);
  EXPECT_EQ(CheckSum32({}, 0), 0u);
}

TEST(CheckSumsAndCrcs, LengthBeyondTheDataIsRefused) {
  const Bytes data = {1, 2, 3};
  // The unary plus turns each lambda into a plain function pointer, giving all four one type so
  // that the braced list can be looped over.
  for (auto* f : {+[](ByteView d) { crc8_maxim(d, 4); }, +[](ByteView d) { crc16_ccitt(d, 4); },
                  +[](ByteView d) { CheckSum16(d, 4); }, +[](ByteView d) { CheckSum32(d, 4); }}) {
    Error e = expect_error([&] { f(data); });
    EXPECT_EQ(e.kind(), "IndexError");
    EXPECT_NE(std::string(e.what()).find("exceeds the 3 bytes"), std::string::npos) << e.what();
  }
}

std::string run_selftest(int* status) {
  const testkit::RunResult r =
      testkit::run_program(std::string(VRDL_BIN_DIR) + "/checkmill_selftest", {}, {}, 300, true);
  *status = r.status;
  return r.out;
}

TEST(CheckmillSelftest, BothFormsAgreeAndThreeTimingsArePrintedForEach) {
  int status = -1;
  const std::string out = run_selftest(&status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.find("CRC16 check fail"), std::string::npos) << out;
  // regex_match must cover the whole output: exactly two bracketed lines of three timings, with
  // nothing before, between or after them.
  const std::regex timings(R"((\[\d+\.\d{6}, \d+\.\d{6}, \d+\.\d{6}\]\n){2})");
  EXPECT_TRUE(std::regex_match(out, timings)) << out;
}

}  // namespace
}  // namespace vrdl

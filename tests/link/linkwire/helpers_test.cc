// The link module's free functions: transfer speed and hex dump.
#include "linkwire/helpers.h"

#include <gtest/gtest.h>

#include "core/console.h"
#include "core/error.h"

namespace vrdl {
namespace {

// The size is cut to whole KiB before the division: 1023 bytes in 0.5 s count as 0, and 3072 bytes
// in 0.25 s as 3 / 0.25 = 12. A time of zero gives 0 and a console line instead of a division.
TEST(SpeedCalculate, WholeKibPerSecondAndZeroDivider) {
  {
    // The inner block ends this capture before the next one starts, so the later empty text covers
    // the non-zero divisions alone.
    ScopedConsoleCapture capture;
    EXPECT_EQ(speed_calculate(2048, 0), 0);
    EXPECT_EQ(speed_calculate(2048, 0.0), 0);
    EXPECT_EQ(capture.text(), "Zero divider: 0.000000\nZero divider: 0.000000\n");
  }
  ScopedConsoleCapture capture;
  EXPECT_DOUBLE_EQ(speed_calculate(1023, 0.5), 0.0);
  EXPECT_DOUBLE_EQ(speed_calculate(10240, 2.0), 5.0);
  EXPECT_DOUBLE_EQ(speed_calculate(1536, 1.0), 1.0);
  EXPECT_DOUBLE_EQ(speed_calculate(3072, 0.25), 12.0);
  EXPECT_EQ(capture.text(), "");
}

TEST(HexDump, RowsOfSixteenBytes) {
  Bytes data;
  for (int i = 0; i < 18; ++i) data.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(convert_hex_to_ascii(data, 0x1000, 18),
            "\r\n00001000:  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"
            "\r\n00001010:  10 11");
  // A length of 0 gives no row at all, not even an address.
  EXPECT_EQ(convert_hex_to_ascii(data, 0x1000, 0), "");
  EXPECT_EQ(convert_hex_to_ascii(data, 0, 16), "\r\n00000000:  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
  // A full row takes 60 characters: 2 for the line break, 9 for address and colon, 2 spaces, and
  // 47 for sixteen bytes with 15 spaces between them. The rest is therefore the second row.
  EXPECT_EQ(convert_hex_to_ascii(data, 0, 17).substr(60), "\r\n00000010:  10");
  Bytes ff = {0xAB};
  // Eight digits are the minimum width of an address; a larger one is shown in full, not cut.
  EXPECT_EQ(convert_hex_to_ascii(ff, 0xFFFFFFFFull + 1, 1), "\r\n100000000:  AB");
}

// The length counts bytes, not elements: 16 bytes take four of the five words.
TEST(HexDump, WordsAndOtherStepSizes) {
  const std::uint32_t words[] = {0x12345678, 0xDEADBEEF, 0x1, 0xA0B0C0D0, 0x55};
  EXPECT_EQ(convert_hex_to_ascii(std::span<const std::uint32_t>(words), 0, 16),
            "\r\n00000000:  12345678 DEADBEEF 00000001 A0B0C0D0");
  // 2 bytes left are no whole word: the row shows its address alone.
  EXPECT_EQ(convert_hex_to_ascii(std::span<const std::uint32_t>(words), 0, 18),
            "\r\n00000000:  12345678 DEADBEEF 00000001 A0B0C0D0\r\n00000010: ");
  const std::uint16_t halves[] = {0x0102, 0x00FF};
  // With an explicit step of 2 the values are not padded with zeros, unlike the four-byte words
  // above.
  EXPECT_EQ(convert_hex_to_ascii(std::span<const std::uint16_t>(halves), 0x20, 4, 2), "\r\n00000020:  102 FF");
}

// Asking for 5 bytes from 4 elements must raise an error and not read past the end. A step size of
// 0 is refused as well.
TEST(HexDump, TooFewElementsIsAnError) {
  Bytes data(4, 0);
  try {
    convert_hex_to_ascii(data, 0, 5);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), "IndexError");
  }
  EXPECT_THROW(convert_hex_to_ascii(data, 0, 4, 0), Error);
}

}  // namespace
}  // namespace vrdl

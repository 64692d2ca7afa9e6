// The pieces of the session that need no device: the integer syntax of the
// command language, the device information record, the erase time-out rule
// and the file CRC.
#include <gtest/gtest.h>
#include <zlib.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "flashtalk_fixture.h"
#include "flashtalk/device_info.h"
#include "flashtalk/flashtalk.h"
#include "flashtalk/int_token.h"
#include "testkit/tempdir.h"
#include "vrdlsim/device_info.h"

namespace vrdl {
namespace {

// Each row feeds one text to parse_int_literal and compares the whole optional, so a refused text
// can't pass as a zero. The sign comes before the base prefix: "-0x10" reads as 16 negated, giving
// -16, while "0x-5" is refused. White space may surround the number but not split it, as in "- 5".
// Both ends of the long long range are read, and one above the top is refused instead of wrapping.
TEST(FlashtalkIntegerSyntax, AutomaticBaseSignAndSpace) {
  struct Case {
    const char* text;
    std::optional<long long> value;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"16", 16},
      {"010", 8},  // a leading zero is octal
      {"00", 0},
      {"0x10", 16},
      {"0X1f", 31},
      {"0o17", 15},
      {"0O7", 7},
      {"0b101", 5},
      {"0B11", 3},
      {"-1", -1},
      {"+7", 7},
      {"-0x10", -16},
      {" \t42\r\n\v\f", 42},
      {"9223372036854775807", std::numeric_limits<long long>::max()},
      {"-9223372036854775808", std::numeric_limits<long long>::min()},
      {"08", std::nullopt},  // not octal, and not decimal either
      {"09", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-", std::nullopt},
      {"0x", std::nullopt},
      {"0b2", std::nullopt},
      {"0o8", std::nullopt},
      {"0x-5", std::nullopt},
      {"+-5", std::nullopt},
      {"- 5", std::nullopt},
      {"5 5", std::nullopt},
      {"1_000", std::nullopt},
      {"1.5", std::nullopt},
      {"ffff", std::nullopt},
      {"fast", std::nullopt},
      {"9223372036854775808", std::nullopt},
  };
  // The quotes in the failure message make the empty and blank texts visible.
  for (const auto& c : cases) EXPECT_EQ(parse_int_literal(c.text), c.value) << "'" << c.text << "'";
}

// Where parse_int_literal gives back an empty optional, these two functions throw, and the message
// quotes the token. For a byte buffer it gives only the size.
TEST(FlashtalkIntegerSyntax, ConversionErrorsNameTheToken) {
  const auto bad = thrown_by([] { int_token("08"); });
  EXPECT_EQ(bad.text, "invalid integer: '08'");
  EXPECT_EQ(bad.kind, "ValueError");
  EXPECT_EQ(token_to_int(CmdToken{std::string("0x20000")}), 0x20000);
  EXPECT_EQ(thrown_by([] { token_to_int(CmdToken{Bytes{1, 2}}); }).text, "invalid integer: a byte buffer of 2 bytes");
}

// The simulator's own structure encodes and the host's structure decodes, so two separate layouts
// have to agree. The bytes within the multi-byte values differ, which makes a swap show: chip_type
// would read 0xB2A1.
TEST(FlashtalkDeviceInfoRecord, ReadsTheDevicesBytesLittleEndian) {
  vrdlsim::DeviceInfo sent;
  sent.chip_type = 0xA1B2;
  sent.ext_chip_id = 0x0102;
  sent.software_version = 0x37;
  sent.protocol_ver = 0x0121;
  sent.buffer_length = 0x00012345;
  sent.reserved = {9, 8, 7, 6};
  const Bytes wire = sent.encode();

  const auto info = VRDL_DEVICE_INFO_T::decode(wire);
  EXPECT_EQ(info.info_head, sent.info_head);
  EXPECT_EQ(info.company_id, sent.company_id);
  EXPECT_EQ(Bytes(info.device_id, info.device_id + 6), Bytes(sent.device_id.begin(), sent.device_id.end()));
  EXPECT_EQ(info.chip_type, 0xA1B2);
  EXPECT_EQ(info.ext_chip_id, 0x0102);
  EXPECT_EQ(info.software_version, 0x37);
  EXPECT_EQ(info.protocol_ver, 0x0121);
  EXPECT_EQ(info.buffer_length, 0x00012345u);
  EXPECT_EQ(info.reserved[3], 6);
  // Encoding the decoded record again must give the same bytes, so no field is lost on the way.
  const auto image = info.encode();
  EXPECT_EQ(Bytes(image.begin(), image.end()), wire);

  // A short answer: what did not come reads as zero.
  const auto part = VRDL_DEVICE_INFO_T::decode(ByteView(wire).first(10));
  // The ten bytes reach to the end of chip_type. software_version was sent as 0x37 and lies past
  // the cut, so it must read 0 and not stale data.
  EXPECT_EQ(part.chip_type, 0xA1B2);
  EXPECT_EQ(part.software_version, 0);
  EXPECT_EQ(part.buffer_length, 0u);
}

// The second argument is the wait used below one whole MiB. 2 MiB - 1 holds one whole MiB and
// gives 5 s, half a MiB holds none and gives the 10 s passed in, and 21 MiB would give 105 s but
// is held at 100.
TEST(FlashtalkEraseTimeout, FiveSecondsPerWholeMiBAtMost100) {
  constexpr long long MiB = 1 << 20;
  const std::vector<std::pair<long long, double>> cases = {
      {3 * MiB, 15}, {2 * MiB - 1, 5}, {MiB / 2, 10}, {1, 10}, {19 * MiB, 95}, {20 * MiB, 100},
      {21 * MiB, 100}, {0xFFFFFFFFLL, 100},
  };
  for (const auto& [length, timeout] : cases) EXPECT_EQ(Flashtalk::serase_timeout(length, 10), timeout) << length;
}

TEST(FlashtalkFileCrc, WholeFileInBlocks) {
  testkit::TempDir dir;
  testkit::write_bytes(dir / "empty", Bytes{});
  EXPECT_EQ(Flashtalk::calc_file_crc32((dir / "empty").string()), 0u);
  testkit::write_text(dir / "check", "123456789");
  // This is the well-known CRC-32 check value for the digits 1 to 9.
  EXPECT_EQ(Flashtalk::calc_file_crc32((dir / "check").string()), 0xCBF43926u);
  // Across the 1 MiB block boundary the running CRC carries on.
  const Bytes big = pattern((1 << 20) + 5);
  testkit::write_bytes(dir / "big", big);
  // The file ends five bytes into a second block. A CRC that restarted there, or that left out the
  // short block, would differ from zlib's result over the whole buffer.
  EXPECT_EQ(Flashtalk::calc_file_crc32((dir / "big").string()), crc32_z(0, big.data(), big.size()));
  // A missing file must throw, since a returned 0 could not be told from the CRC of an empty file.
  EXPECT_EQ(thrown_by([&] { Flashtalk::calc_file_crc32((dir / "none").string()); }).kind, "IOError");
}

}  // namespace
}  // namespace vrdl

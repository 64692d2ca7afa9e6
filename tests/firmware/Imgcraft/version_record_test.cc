/*
 * Checks how dotted version text becomes a 32-bit number and how the 128-byte version record is
 * laid out, encoded, decoded and summed. The record is written by its own encode and read back
 * through imgread, a separate reader, so a layout error is not hidden by an equal error in decode.
 * The checksum is computed by crc() but stored only by assignment, so code that fills a record has
 * to set it after the other fields.
 */
#include "Imgcraft/version_record.h"

#include <gtest/gtest.h>

#include "image_reader.h"

namespace vrdl {
namespace {

// Up to five parts are folded as value * 100 + part, so "1.2" gives 102 and "1..2" gives 1 * 10000
// + 0 + 2 = 10002. A part that is not pure digits counts as 0. Text without a dot, or no text,
// gives 65536.
TEST(VersionNumber, ConvertsVersionTexts) {
  struct Case {
    std::optional<std::string> text;
    std::uint32_t value;
    bool wrapped;
  };
  const Case cases[] = {
      {"1.2", 102, false},
      {"0.1.2", 102, false},
      {"V1.2", 2, false},
      {"1.234", 334, false},
      {"1..2", 10002, false},
      {"0.0.0.0.1.9", 1, false},  // a sixth part is ignored
      {"3", 65536, false},
      {"", 65536, false},
      {std::nullopt, 65536, false},
      {".", 0, false},
      {"1.2.", 10200, false},
      {"1.+2", 100, false},
      {"1. 2", 100, false},
      {"99.99.99.99.99", static_cast<std::uint32_t>(9999999999ull % 4294967296ull), true},
      {"42.99.99.99.99", 5032703, true},
      {"42.94.96.72.95", 4294967295u, false},
      {"42.94.96.72.96", 0, true},
      {"1.00000000000000000000000000002", 102, false},
      {"1.4294967296", 100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(none)"));
    const auto n = version_number_of(c.text);
    EXPECT_EQ(n.value, c.value);
    EXPECT_EQ(n.wrapped, c.wrapped);
  }
}

TEST(FirmwareVersionRecord, EncodesEveryFieldInPlace) {
  FIRMWARE_VERSION r;
  r.magic = kFirmwareVersionMagic;
  r.version_code = 0x11223344;
  r.sys_version_code = 0x55667788;
  for (std::size_t i = 0; i < r.version_name.size(); ++i)
    r.version_name[i] = static_cast<std::uint8_t>(i + 1);
  for (std::size_t i = 0; i < r.board_name.size(); ++i) r.board_name[i] = static_cast<std::uint8_t>(0x80 + i);
  for (std::size_t i = 0; i < r.reserved.size(); ++i) r.reserved[i] = static_cast<std::uint8_t>(0xC0 + i);
  r.checksum = 0xA1B2C3D4;
  // One guard byte on each side of the 128-byte record shows any write outside it, and the odd
  // offset shows that no alignment is needed.
  Bytes bytes(130, 0xEE);
  r.encode(MutableByteView(bytes).subspan(1));
  EXPECT_EQ(bytes[0], 0xEE);
  EXPECT_EQ(bytes[129], 0xEE);
  EXPECT_EQ(Bytes(bytes.begin() + 1, bytes.begin() + 5), (Bytes{'F', 'V', 'E', 'R'}));
  const auto v = imgread::read_version(bytes, 1);
  EXPECT_EQ(v.magic, kFirmwareVersionMagic);
  EXPECT_EQ(v.version_code, 0x11223344u);
  EXPECT_EQ(v.sys_version_code, 0x55667788u);
  EXPECT_EQ(v.version_name, Bytes(r.version_name.begin(), r.version_name.end()));
  EXPECT_EQ(v.board_name, Bytes(r.board_name.begin(), r.board_name.end()));
  EXPECT_EQ(v.reserved, Bytes(r.reserved.begin(), r.reserved.end()));
  EXPECT_EQ(v.checksum, 0xA1B2C3D4u);

  const auto back = FIRMWARE_VERSION::decode(ByteView(bytes).subspan(1));
  Bytes again(128);
  back.encode(again);
  EXPECT_EQ(again, Bytes(bytes.begin() + 1, bytes.begin() + 129));
  EXPECT_EQ(back.crc(), imgread::version_crc(bytes, 1));
}

TEST(FirmwareVersionRecord, ChecksumIsTheCrc32OfTheFirst124Bytes) {
  FIRMWARE_VERSION r;
  r.magic = kFirmwareVersionMagic;
  r.version_code = 102;
  EXPECT_EQ(r.crc(), 0x4649ACEBu);
  // The checksum occupies the last four bytes, 124 to 127, so changing it must leave the sum
  // alone.
  r.checksum = 0x12345678;  // not part of its own sum
  EXPECT_EQ(r.crc(), 0x4649ACEBu);
}

}  // namespace
}  // namespace vrdl

// The OTA image layout, read back with the independent reader.
#include "Otamill/ota_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "ota_reader.h"

namespace vrdl {
namespace {

using ::testing::HasSubstr;

// The source starts out equal to the name; tests that look at messages set it afterwards. Byte i
// is i * 7 + name length + 1 cut to eight bits, so "app.bin" begins 8, 15, 22.
OtaMember member(std::string name, std::size_t size, std::uint32_t address = 0, std::uint32_t attribute = 0) {
  OtaMember m;
  m.name = std::move(name);
  m.data.resize(size);
  // Data that differs per member and per byte, so a misplaced copy shows.
  for (std::size_t i = 0; i < size; ++i) m.data[i] = static_cast<std::uint8_t>(i * 7 + m.name.size() + 1);
  m.address = address;
  m.attribute = attribute;
  m.source = m.name;
  return m;
}

// The names m0, m1 and so on are distinct, and one byte of data is enough to make each member take
// a whole sector.
std::vector<OtaMember> members_of_one_byte(int n) {
  std::vector<OtaMember> v;
  for (int i = 0; i < n; ++i) v.push_back(member("m" + std::to_string(i), 1));
  return v;
}

TEST(OtaImageTest, MembersOfTheFourTablesAndTheDescriptionLandAtTheirSectors) {
  // One row per table: VRDL, BOOT_PATCH, NAND_ID (empty), UPG_FILE, ota.xml.
  std::vector<OtaMember> members{member("app.bin", 100, 0x10000000, 3), member("loader.bin", 512),
                                 member("nor_id.bin", 0), member("upgrade.bin", 513, 0x200),
                                 member("ota.xml", 297)};
  // The six records take 192 bytes, so the data starts at 512. 100 and 512 bytes take one sector
  // each, the empty member none, 513 bytes two and 297 bytes one: the data ends at 3072, and the
  // final sector brings the image to 3584.
  Bytes image = build_ota_image(members, 0x00420012);
  auto f = otatest::read_ota(image);

  EXPECT_EQ(image.size(), 3584u);
  // In the head record the address field holds the number of records, itself included: five
  // members plus one.
  EXPECT_EQ(f.head.address, 6u);
  EXPECT_EQ(f.head_size, 512u);
  // The value passed to the builder lands unchanged in the head's checksum field; the CRC-32 of
  // the head area sits in the attribute field instead.
  EXPECT_EQ(f.head.checksum, 0x00420012u);
  ASSERT_EQ(f.members.size(), 5u);
  // The empty member and the one behind it share offset 1536, because no bytes means no sector.
  const std::vector<std::uint32_t> offsets{512, 1024, 1536, 1536, 2560};
  for (std::size_t k = 0; k < members.size(); ++k) {
    SCOPED_TRACE(members[k].name);
    EXPECT_EQ(f.members[k].name, members[k].name);
    EXPECT_EQ(f.members[k].offset, offsets[k]);
    EXPECT_EQ(f.members[k].length, members[k].data.size());
    EXPECT_EQ(f.members[k].address, members[k].address);
    EXPECT_EQ(f.members[k].attribute, members[k].attribute);
    EXPECT_EQ(f.data[k], members[k].data);
  }
  // An empty member's CRC-32 is that of no bytes.
  EXPECT_EQ(f.members[2].checksum, 0u);
}

TEST(OtaImageTest, HeadAreaGrowsBySectorsWithTheNumberOfRecords) {
  struct Case {
    int members;
    // A sector holds 512 / 32 = 16 records and the head record takes one, so 15 members still fit.
    // With 16 members there are 17 records, 544 bytes, which round up to 1024.
    std::uint64_t head;
  } cases[] = {{0, 512}, {1, 512}, {15, 512}, {16, 1024}, {31, 1024}, {32, 1536}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    Bytes image = build_ota_image(members_of_one_byte(c.members), 0);
    auto f = otatest::read_ota(image);
    EXPECT_EQ(f.head.address, static_cast<std::uint32_t>(c.members + 1));
    EXPECT_EQ(f.head_size, c.head);
    // Without members there is no first record to index; the head address and the image size are
    // still checked.
    if (c.members > 0) {
      EXPECT_EQ(f.members[0].offset, c.head);
    }
    // The last 512 is the final sector, present even without members. For 16 members: 1024 + 8192
    // + 512 = 9728.
    EXPECT_EQ(image.size(), c.head + 512u * c.members + 512u);
  }
}

TEST(OtaImageTest, MemberNamesFillTheFieldWithoutTerminatorAtTwelve) {
  // These names go to the builder directly, not through ota_member_name, so the last one shows the
  // builder's own cut, which keeps the front. An empty name is accepted, and so are two members
  // whose directory names come out equal.
  std::vector<OtaMember> members{member("abcdefghijkl", 3), member("a", 3), member("", 3),
                                 member("abcdefghijklmnop", 3)};
  auto f = otatest::read_ota(build_ota_image(members, 0));
  EXPECT_EQ(f.members[0].name, "abcdefghijkl");
  // The twelfth byte belongs to the name, so code that reads the field must stop at twelve bytes
  // and not count on a zero.
  EXPECT_EQ(f.members[0].filename.back(), 'l');
  EXPECT_EQ(f.members[1].name, "a");
  EXPECT_EQ(f.members[2].name, "");
  // The directory holds 12 bytes; a longer name keeps its first 12.
  EXPECT_EQ(f.members[3].name, "abcdefghijkl");
}

TEST(OtaImageTest, AllAddressBitsSurvive) {
  // Values with the top bit set would show a signed conversion or a field narrower than 32 bits.
  auto f = otatest::read_ota(build_ota_image({{member("x", 1, 0xFFFFFFFF, 0x80000001)}}, 0xFFFFFFFF));
  EXPECT_EQ(f.members[0].address, 0xFFFFFFFFu);
  EXPECT_EQ(f.members[0].attribute, 0x80000001u);
  EXPECT_EQ(f.head.checksum, 0xFFFFFFFFu);
}

TEST(OtaImageTest, HeadChecksumCombinesChipTypeAndRomVersion) {
  // The ROM version is shifted left by 16 and the chip type added: 'B' is 0x42, 18 is 0x12, which
  // gives 0x00420012. If either is absent the result is 0, the same as for two zeros. The chip
  // type is not cut to 16 bits, as the 0x1FFFF row shows.
  struct Case {
    std::optional<long long> ic, rom;
    std::uint32_t want;
  } cases[] = {
      {18, 'B', 0x00420012},
      {std::nullopt, 'B', 0},
      {18, std::nullopt, 0},
      {std::nullopt, std::nullopt, 0},
      {0, 0, 0},
      // Only the low 32 bits are kept.
      {0x1FFFF, 0x10000, 0x0001FFFF},
      {-1, 0, 0xFFFFFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(ota_head_checksum(c.ic, c.rom), c.want);
}

TEST(OtaImageTest, MemberNamesOutsidePrintableAsciiAreRefused) {
  // The bad names cover UTF-8 bytes above 0x7F, a line feed, DEL just behind the tilde, an
  // embedded zero and a low control character. The explicit length 3 is needed because a string
  // built from the bare literal would end at the zero.
  for (std::string bad : {std::string("caf\xC3\xA9.bin"), std::string("a\nb"), std::string("a\x7F"),
                          std::string("a\0b", 3), std::string("\x01")}) {
    std::vector<OtaMember> members{member("ok.bin", 4), member(bad, 4)};
    // A source that differs from the name proves that the message quotes the inner file. The
    // expected text stops at "dir/", ahead of the bad bytes, so it does not depend on how those
    // are printed.
    members[1].source = "dir/" + bad;
    try {
      build_ota_image(members, 0);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), "ValueError");
      EXPECT_THAT(e.what(), HasSubstr("printable ASCII"));
      EXPECT_THAT(e.what(), HasSubstr("inner file \"dir/"));
    }
  }
  // The whole printable range, blank and tilde included, is accepted.
  EXPECT_NO_THROW(build_ota_image({{member(" !~.bin", 1)}}, 0));
}

TEST(OtaImageTest, ImagesBeyondThirtyTwoBitsAreRefusedBeforeAllocating) {
  // L = 512 (head) + the member's space + 512. The largest 32-bit multiple
  // of 512 is 0xFFFFFE00.
  const std::vector<std::uint64_t> fits{0xFFFFFA00};
  EXPECT_EQ(plan_ota_image(fits).length, 0xFFFFFE00u);
  // One byte above the limit rounds up to 0xFFFFFC00, and the 1024 bytes of head and final sector
  // then reach 2^32. The pair adds up to exactly 2^32, which a 32-bit sum would turn into 0. Only
  // sizes are passed, so no such data has to exist.
  for (std::vector<std::uint64_t> too_big :
       {std::vector<std::uint64_t>{0xFFFFFA01}, std::vector<std::uint64_t>{0x80000000, 0x80000000},
        std::vector<std::uint64_t>{0xFFFFFFFFFFFFull}}) {
    try {
      plan_ota_image(too_big);
      ADD_FAILURE() << "accepted " << too_big[0];
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), "ValueError");
      EXPECT_THAT(e.what(), HasSubstr("too large"));
    }
  }
}

TEST(OtaImageTest, AlignSizeRoundsUpToTheUnit) {
  // Zero and exact multiples stay as they are, one byte more moves to the next multiple, and a
  // unit of 1 changes nothing.
  struct Case {
    std::uint64_t x, y, want;
  } cases[] = {{0, 512, 0}, {1, 512, 512}, {512, 512, 512}, {513, 512, 1024}, {33, 32, 64}, {7, 1, 7}};
  for (const Case& c : cases) EXPECT_EQ(otamill::AlignSize(c.x, c.y), c.want) << c.x << " " << c.y;
}

TEST(OtaMemberTest, NamesKeepTheirLastTwelveCharacters) {
  EXPECT_EQ(ota_member_name("app.bin"), "app.bin");
  EXPECT_EQ(ota_member_name("abcdefghijkl"), "abcdefghijkl");
  // Of 22 characters the first ten go, directory and "u" alike; cutting at the front keeps the
  // extension.
  EXPECT_EQ(ota_member_name("firmware/upgrade_1.bin"), "pgrade_1.bin");
}

TEST(OtaMemberTest, DuplicateNamesAreReportedWithBothFiles) {
  auto with_source = [](OtaMember m, std::string source) {
    m.source = std::move(source);
    return m;
  };
  // Both names built from "0123456789.bin" become "23456789.bin", yet the warning must quote the
  // uncut sources, since the cut name would not tell the two files apart.
  std::vector<OtaMember> members{
      with_source(member("loader.bin", 1), "boot_a.bin"),
      with_source(member("loader.bin", 1), "boot_b.bin"),
      // Equal only once cut to their last 12 characters.
      with_source(member(ota_member_name("a_0123456789.bin"), 1), "a_0123456789.bin"),
      with_source(member(ota_member_name("b_0123456789.bin"), 1), "b_0123456789.bin"),
      with_source(member("ota.xml", 1), "conf/ota.xml"),
      with_source(member("ota.xml", 1), ""),
      with_source(member("unique.bin", 1), "unique.bin"),
  };
  auto warnings = duplicate_member_warnings(members);
  // There is one warning per clashing pair, in member order; "unique.bin" adds none.
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_THAT(warnings[0], HasSubstr("\"loader.bin\""));
  EXPECT_THAT(warnings[0], HasSubstr("\"boot_a.bin\""));
  EXPECT_THAT(warnings[0], HasSubstr("\"boot_b.bin\""));
  EXPECT_THAT(warnings[1], HasSubstr("\"a_0123456789.bin\""));
  EXPECT_THAT(warnings[1], HasSubstr("\"b_0123456789.bin\""));
  // A member with an empty source is reported as "the description" instead of by a file name.
  EXPECT_THAT(warnings[2], HasSubstr("\"conf/ota.xml\" and the description"));
  EXPECT_TRUE(duplicate_member_warnings({member("a", 1), member("b", 1)}).empty());
}

}  // namespace
}  // namespace vrdl

namespace vrdl {
namespace {

// The reader is what the other tests trust: each damage to a good image
// must be caught.
TEST(OtaReaderTest, EveryDamageToAGoodImageIsCaught) {
  // Four records fill 128 bytes of a 512-byte head. The data of a.bin starts at 512, b.bin at 1024
  // and ota.xml at 2048; the final sector runs from 2560 to 3071. The positions below rest on this
  // layout.
  std::vector<OtaMember> members{member("a.bin", 100, 1, 2), member("b.bin", 513), member("ota.xml", 20)};
  const Bytes good = build_ota_image(members, 0x1234);
  ASSERT_NO_THROW(otatest::read_ota(good));
  struct Case {
    const char* label;
    std::size_t at;
    bool fix_head_crc;  // so that the damage behind the head CRC shows
    const char* says;
  } cases[] = {
      {"head name", 3, true, "head name"},
      {"head length", 20, true, "head length"},
      {"head CRC", 24, false, "head CRC-32"},
      {"head checksum (under the CRC)", 28, false, "head CRC-32"},
      {"gap behind the records", 4 * 32 + 1, true, "head area behind the records"},
      {"record name tail", 32 + 11, true, "bytes behind the name"},
      {"member offset", 32 + 16, true, "offset"},
      {"member CRC", 32 + 28, true, "CRC-32 does not match"},
      {"member data", 512 + 99, false, "CRC-32 does not match"},
      {"member padding", 512 + 100, false, "padding"},
      {"final sector", good.size() - 1, false, "final sector"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes bad = good;
    // Flipping one bit always changes the byte, so a zero in the padding becomes non-zero and a
    // CRC-32 over it no longer matches.
    bad[c.at] ^= 0x40;
    // The reader looks at member records only after the head CRC-32 has matched, so damage to a
    // record would otherwise be reported as a head CRC error.
    if (c.fix_head_crc) {
      Bytes head(bad.begin(), bad.begin() + 512);
      // The CRC-32 is taken with its own field, bytes 24 to 27, set to zero, just as the reader
      // does it.
      std::fill(head.begin() + 24, head.begin() + 28, 0);
      put_le32(bad.data() + 24, static_cast<std::uint32_t>(crc32(0L, head.data(), 512)));
    }
    try {
      otatest::read_ota(bad);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.says));
    }
  }
  // The extra zero sector keeps the size a multiple of 512, so it is the length in the head record
  // that gives it away.
  Bytes longer = good;
  longer.resize(good.size() + 512, 0);
  EXPECT_THROW(otatest::read_ota(longer), std::runtime_error);
}

}  // namespace
}  // namespace vrdl

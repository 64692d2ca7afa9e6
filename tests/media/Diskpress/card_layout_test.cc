// The card's geometry and its fixed sectors: cluster size and FAT size per
// band of usable size, the boot record byte for byte and through an
// independent boot-sector reader, and the FAT's reserved entries.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "Diskpress/card_layout.h"
#include "Diskpress/st_dbr.h"
#include "Diskpress/zero_fill.h"
#include "boot_sector.h"

namespace vrdl {
namespace {

// One usable size and what the layout functions must answer for it. An empty spc marks a size that
// gets no cluster size; fat then keeps its 0 and is never compared, since a FAT size can only be
// asked for with a cluster size.
struct Band {
  std::int64_t usable;
  std::optional<int> spc;
  int fat = 0;
};

// The edges of every band, and sizes outside them (a card smaller than its
// reserved area gives a negative usable size).
const Band kBands[] = {
    {-61439, std::nullopt},   {-1, std::nullopt},       {0, std::nullopt},      {131071, std::nullopt},
    {131072, 2, 508},         {262143, 2, 1016},        {262144, 4, 510},       {2097151, 4, 4080},
    {2097152, 8, 2044},       {67108863, 8, 65536 - 127}, {67108864, std::nullopt}, {INT32_MAX, std::nullopt},
};

TEST(CardLayout, ClusterAndFatSizeFollowTheUsableSizeBands) {
  for (const Band& b : kBands) {
    SCOPED_TRACE(testing::Message() << "D " << b.usable);
    EXPECT_EQ(sectors_per_cluster(b.usable), b.spc);
    if (b.spc) {
      EXPECT_EQ(fat_sectors(b.usable, *b.spc), b.fat);
    }
  }
}

TEST(CardLayout, EveryClusterOfTheVolumeHasAFatEntry) {
  // The FAT must reach the last cluster the boot record describes, or a
  // reader finds clusters without entries.
  for (const Band& b : kBands) {
    if (!b.spc) continue;
    SCOPED_TRACE(testing::Message() << "D " << b.usable);
    // The usable size counts from the boot record, so the 61440 reserved sectors and both FAT
    // copies come off before clusters are counted. For 131072 with 508-sector FATs that leaves
    // 131072 - 61440 - 1016 = 68616 sectors, or 34308 clusters of 2.
    std::int64_t data = b.usable - 61440 - 2 * b.fat;
    std::int64_t clusters = data / *b.spc;
    // A FAT32 entry takes four bytes, 128 to a sector, and the first two entries belong to no
    // cluster. In the smallest band 508 * 128 = 65024 entries cover the 34310 needed.
    EXPECT_GE(std::int64_t{b.fat} * 128, clusters + 2);
  }
}

TEST(CardLayout, BootRecordOfTheSmallestCardByteForByte) {
  ST_DBR::Image got = make_dbr(2, 131072, 508).encode();
  // Multi-byte fields are little-endian: the 61440 reserved sectors (0xF000) read 00 F0 at 14, the
  // total of 131072 (0x20000) reads 00 00 02 00 at 32, and the FAT size of 508 (0x1FC) reads FC 01
  // at 36.
  std::map<int, std::uint8_t> expected = {
      {0, 0xEB},  {1, 0x58},  {2, 0x90},  {11, 0x00}, {12, 0x02},  {13, 0x02},  {14, 0x00},  {15, 0xF0},
      {16, 0x02}, {21, 0xF8}, {32, 0x00}, {33, 0x00}, {34, 0x02},  {35, 0x00},  {36, 0xFC},  {37, 0x01},
      {44, 0x02}, {66, 0x29}, {446, 0xFF}, {447, 0xFF}, {510, 0x55}, {511, 0xAA},
  };
  const char fs_type[] = "FAT32   ";
  for (int i = 0; i < 8; ++i) expected[82 + i] = static_cast<std::uint8_t>(fs_type[i]);
  for (int i = 0; i < 512; ++i) {
    auto it = expected.find(i);
    // An offset missing from the map must hold zero, so a stray byte anywhere in the sector fails
    // the test along with a wrong field.
    EXPECT_EQ(got[i], it == expected.end() ? 0 : it->second) << "offset " << i;
  }
}

TEST(CardLayout, BootRecordReadsAsTheIntendedFat32Volume) {
  for (const Band& b : kBands) {
    if (!b.spc) continue;
    SCOPED_TRACE(testing::Message() << "D " << b.usable);
    ST_DBR::Image raw = make_dbr(static_cast<std::uint8_t>(*b.spc), static_cast<std::uint32_t>(b.usable),
                                 static_cast<std::uint32_t>(b.fat))
                            .encode();
    testcard::BootSector s = testcard::read_boot_sector(raw.data());
    EXPECT_EQ(s.jump[0], 0xEB);
    EXPECT_EQ(s.jump[2], 0x90);
    EXPECT_EQ(s.oem_name, std::string(8, '\0'));
    EXPECT_EQ(s.bytes_per_sector, 512);
    EXPECT_EQ(s.sectors_per_cluster, *b.spc);
    EXPECT_EQ(s.reserved_sectors, 61440);
    EXPECT_EQ(s.fat_count, 2);
    EXPECT_EQ(s.root_entries, 0);
    EXPECT_EQ(s.total_sectors_16, 0);
    EXPECT_EQ(s.media, 0xF8);
    EXPECT_EQ(s.fat_size_16, 0);
    EXPECT_EQ(s.heads, 0);
    EXPECT_EQ(s.sectors_per_track, 0);
    EXPECT_EQ(s.hidden_sectors, 0u);
    EXPECT_EQ(s.total_sectors_32, static_cast<std::uint32_t>(b.usable));
    EXPECT_EQ(s.fat_size_32, static_cast<std::uint32_t>(b.fat));
    EXPECT_EQ(s.root_cluster, 2u);
    EXPECT_EQ(s.fsinfo_sector, 0);
    EXPECT_EQ(s.backup_boot_sector, 0);
    EXPECT_EQ(s.boot_signature, 0x29);
    EXPECT_EQ(s.serial, 0u);
    EXPECT_EQ(s.label, std::string(11, '\0'));
    EXPECT_EQ(s.fs_type, "FAT32   ");
    // The bytes 55 AA at offsets 510 and 511, read as a little-endian number.
    EXPECT_EQ(s.signature, 0xAA55);
    EXPECT_EQ(s.data_start(), 61440u + 2u * static_cast<std::uint32_t>(b.fat));
  }
}

TEST(CardLayout, FatHoldsTheReservedEntriesAndTheRootChainOnly) {
  // The one-sector FAT is the least that can hold the entries; 508 and 65409 (65536 - 127) are the
  // sizes at the two ends of the accepted bands.
  for (int f : {1, 508, 65409}) {
    SCOPED_TRACE(f);
    Bytes fat = fat_image(f);
    ASSERT_EQ(fat.size(), static_cast<std::size_t>(f) * 512);
    // Three little-endian entries: 0x0FFFFFF8 and 0xFFFFFFFF in the reserved places, then
    // 0x0FFFFFFF for cluster 2, which ends the root directory's chain after a single cluster.
    const Bytes head = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), fat.begin()));
    EXPECT_EQ(std::count(fat.begin() + 12, fat.end(), 0), static_cast<std::ptrdiff_t>(fat.size() - 12));
  }
}

TEST(ZeroFill, EveryByteEndsZeroWhereverTheOthersWere) {
  // The sizes lie on, just past and well beyond multiples of 4096, with the non-zero bytes at the
  // first and last positions around those edges. The empty buffer and the one already all zero
  // must pass through unchanged.
  struct Case {
    std::size_t size;
    std::vector<std::size_t> set;  // bytes that are not zero before
  } cases[] = {
      {0, {}},
      {1, {0}},
      {4096, {4095}},
      {4097, {4096}},
      {3 * 4096 + 100, {0, 4095, 4096, 2 * 4096 + 1, 3 * 4096 + 99}},
      {5 * 4096, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes b(c.size, 0);
    for (std::size_t at : c.set) b[at] = 0x80;
    zero_fill(b);
    EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; }));
  }
}

}  // namespace
}  // namespace vrdl

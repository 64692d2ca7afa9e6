// Cards written through the real card writer library onto sparse image
// files (and a loop device when one can be made), then checked from outside:
// the boot record by an independent reader, the OTA image by the OTA reader,
// the untouched sectors by sentinels, and the volume by fsck.fat and mtools,
// whose findings on these cards are recorded here line by line.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "Diskpress/card_layout.h"
#include "Otamill/ota_image.h"
#include "boot_sector.h"
#include "ota_reader.h"
#include "stub_card.h"
#include "testkit/tempdir.h"
#include "volkit/volkit.h"
#include "testkit/shell.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;
using volkit::kSector;
using volkit::volforge;

// Counted in sectors. An image file is this much longer than the card's usable size, and the first
// FAT starts at this sector, so the number appears both in file sizes and in offsets.
constexpr std::int64_t kReserve = 61440;

Bytes sentinel() { return Bytes(kSector, 0xA5); }

// The ASSERTs leave only this helper, so after a failed write the calling test goes on. The file
// must exist already.
void put_sector(const fs::path& p, std::int64_t n, ByteView data) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, data.data(), data.size(), n * kSector), static_cast<ssize_t>(data.size()));
  ::close(fd);
}

// A final newline adds no empty entry, while a blank line in the middle stays as an empty string.
// Empty text gives an empty list, which is how a silent stderr is matched.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

using testkit::quote;

// A small OTA image as the OTA builder lays it out.
Bytes sample_image() {
  std::vector<OtaMember> members;
  Bytes app(5000);
  // 31 is odd, so any 256 bytes in a row are all different. The cast keeps the low eight bits: i =
  // 8 gives 255, and i = 9 gives 286 - 256 = 30.
  for (std::size_t i = 0; i < app.size(); ++i) app[i] = static_cast<std::uint8_t>(i * 31 + 7);
  members.push_back({"app.bin", app, 0x1000, 1, "app.bin"});
  members.push_back({"ota.xml", to_bytes("<?xml version='1.0' encoding='UTF-8'?>\n<ota_firmware/>\n"), 0, 0, ""});
  return build_ota_image(members, 0);
}

// What a card should look like: usable size in sectors, sectors per cluster and sectors in one
// FAT. For 193994, 2 and 752 the data area is 193994 - 61440 - 1504 = 131050 sectors, or exactly
// 65525 clusters; one sector less gives 65524, below the minimum.
struct Geometry {
  std::int64_t usable;
  int spc;
  int fat;
  std::int64_t clusters() const { return (usable - kReserve - 2 * fat) / spc; }
  bool below_fat32_minimum() const { return clusters() < 65525; }
};

class CardDiskTest : public ::testing::Test {
 protected:
  CardDiskTest() : log_(( dir_ / "card.log").string(), CRITICAL, DEBUG) {}
  ~CardDiskTest() override { volforge().set_disk(nullptr); }

  // Writes a card of usable size D onto a new sparse image with sentinels
  // in the sectors the job must leave alone.
  fs::path write_card(const Geometry& g, const std::string& name = "card.img") {
    fs::path img = dir_ / name;
    volkit::make_sparse_image(img, g.usable + kReserve);
    image_sectors_ = static_cast<std::int64_t>(plan_.image.size()) / kSector;
    // These border the written regions: after the boot record, before and after the image, before
    // the first FAT, after the 16 root sectors, and the last sector of the card. For a FAT of 508
    // the fifth is 61440 + 1016 + 16 = 62472. The image must fill whole sectors, or its
    // rounded-down length would put a sentinel on its last part sector.
    untouched_ = {1, 127, 128 + image_sectors_, kReserve - 1, kReserve + 2 * g.fat + 16, g.usable + kReserve - 1};
    for (std::int64_t s : untouched_) put_sector(img, s, sentinel());
    volforge().set_disk(img.c_str());
    result_ = WriteCardFW("script.so", volkit::volforge_path(), "unused", "fw.pkg",
                          testcard::stub_factory(log_, plan_));
    return img;
  }

  void expect_card(const fs::path& img, const Geometry& g) {
    ASSERT_EQ(result_, 0);
    EXPECT_EQ(fs::file_size(img), static_cast<std::uintmax_t>((g.usable + kReserve) * kSector));
    Bytes boot = volkit::read_sectors(img, 0, 1);
    testcard::BootSector b = testcard::read_boot_sector(boot.data());
    EXPECT_EQ(b.sectors_per_cluster, g.spc);
    EXPECT_EQ(b.fat_size_32, static_cast<std::uint32_t>(g.fat));
    EXPECT_EQ(b.total_sectors_32, static_cast<std::uint32_t>(g.usable));
    EXPECT_EQ(b.signature, 0xAA55);
    for (std::int64_t s : untouched_) EXPECT_EQ(volkit::read_sectors(img, s, 1), sentinel()) << "sector " << s;
    Bytes image = volkit::read_sectors(img, 128, image_sectors_);
    EXPECT_EQ(image, plan_.image);
    otatest::OtaFile ota = otatest::read_ota(image);
    ASSERT_EQ(ota.members.size(), 2u);
    EXPECT_EQ(ota.members[0].name, "app.bin");
    EXPECT_EQ(ota.data[0].size(), 5000u);
    for (std::int64_t first : {kReserve, kReserve + g.fat}) {
      Bytes fat = volkit::read_sectors(img, first, 1);
      // Each entry is four bytes, so offsets 0 and 8 are entries 0 and 2. Entry 2 belongs to the
      // first data cluster, the root directory, and its end-of-chain mark keeps that directory one
      // cluster long.
      EXPECT_EQ(get_le32(&fat[0]), 0x0FFFFFF8u);
      EXPECT_EQ(get_le32(&fat[8]), 0x0FFFFFFFu);
    }
    EXPECT_EQ(volkit::read_sectors(img, kReserve + 2 * g.fat, 16), Bytes(16 * kSector, 0));
  }

  // fsck.fat's findings on an untouched card of geometry `g`.
  void expect_fsck(const fs::path& img, const Geometry& g, int files, int used) {
    fs::path err = dir_ / "fsck.err";
    volkit::RunResult r = volkit::run("fsck.fat -n " + quote(img.string()) + " 2>" + quote(err.string()));
    // With -n nothing is repaired, so the status is 1 for the correctable findings and the card
    // stays as it was written.
    EXPECT_EQ(r.status, 1) << r.output;
    // The comparison is exact, version line included, so another release of fsck.fat fails here
    // even on a good card. For the smallest card, still empty, the last line ends in 0 files,
    // 1/34308 clusters; the one used cluster is the root directory.
    std::vector<std::string> expected = {
        "fsck.fat 4.2 (2021-01-31)",
        "There is no backup boot sector.",
        "  Auto-creating backup boot block.",
        "Created backup of boot sector in sector 6",
        "No FSINFO sector",
        "  Not automatically creating it.",
        "Label '' stored in boot sector is not valid.",
        "  Auto-removing label from boot sector.",
        "",
        "Leaving filesystem unchanged.",
        img.string() + ": " + std::to_string(files) + " files, " + std::to_string(used) + "/" +
            std::to_string(g.clusters()) + " clusters",
    };
    EXPECT_EQ(lines_of(r.output), expected) << r.output;
    std::vector<std::string> warning;
    if (g.below_fat32_minimum())
      warning = {"Warning: Filesystem is FAT32 according to fat_length and fat32_length fields,",
                 "  but has only " + std::to_string(g.clusters()) + " clusters, less than the required minimum of 65525.",
                 "  This may lead to problems on some systems."};
    EXPECT_EQ(lines_of(testkit::read_text(err)), warning);
  }

  testkit::TempDir dir_;
  Logger log_;
  volkit::SinkCapture sink_;  // keeps the library's messages off the console
  testcard::StubPlan plan_{.image = sample_image()};
  // Neither 0 nor -1, the two results the tests expect of WriteCardFW, so a fixture that has
  // written no card cannot pass for a success or a refusal.
  int result_ = -2;
  std::int64_t image_sectors_ = 0;
  std::vector<std::int64_t> untouched_;
};

// Both sides of the FAT32 minimum in each cluster size, and the largest card.
const Geometry kGeometries[] = {
    {131072, 2, 508}, {193993, 2, 752}, {193994, 2, 752}, {262143, 2, 1016},
    {262144, 4, 510}, {324803, 4, 632}, {324804, 4, 632}, {2097152, 8, 2044}, {67108863, 8, 65409},
};

TEST_F(CardDiskTest, EachBandGivesACardThatFsckReadsAsRecorded) {
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE(testing::Message() << "D " << g.usable);
    // The sentinels and the later offsets are computed from g.fat, so the table is first checked
    // against fat_sectors.
    ASSERT_EQ(fat_sectors(g.usable, g.spc), g.fat);
    fs::path img = write_card(g);
    expect_card(img, g);
    expect_fsck(img, g, 0, 1);
    fs::remove(img);
  }
}

TEST_F(CardDiskTest, MtoolsReadsAnEmptyUnlabelledVolume) {
  const Geometry small{131072, 2, 508}, large{193994, 2, 752};
  for (const Geometry& g : {small, large}) {
    SCOPED_TRACE(testing::Message() << "D " << g.usable);
    fs::path img = write_card(g);
    ASSERT_EQ(result_, 0);
    // Without the switch mdir refuses the record for its zero heads or sectors.
    // MTOOLS_SKIP_CHECK=1 lets it read on, and the other mtools calls on these cards set it too.
    volkit::RunResult strict = volkit::run("mdir -i " + quote(img.string()) + " ::");
    EXPECT_NE(strict.status, 0);
    EXPECT_NE(strict.output.find("zero number of heads or sectors"), std::string::npos) << strict.output;

    volkit::RunResult r = volkit::run("MTOOLS_SKIP_CHECK=1 mdir -i " + quote(img.string()) + " ::");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Volume in drive : has no label"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Volume Serial Number is 0000-0000"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("No files"), std::string::npos) << r.output;
    if (!g.below_fat32_minimum()) {
      // Only the digits between "No files" (8 characters) and "bytes free" are kept, since the
      // number may be printed in groups. One cluster is taken by the root directory: (65525 - 1) *
      // 2 * 512 = 67096576 bytes.
      std::string free_line = r.output.substr(r.output.find("No files") + 8);
      std::string digits;
      for (char c : free_line.substr(0, free_line.find("bytes free")))
        if (c >= '0' && c <= '9') digits += c;
      EXPECT_EQ(std::stoll(digits), (g.clusters() - 1) * g.spc * kSector) << r.output;
    }
    fs::remove(img);
  }
}

TEST_F(CardDiskTest, AFileCopiedOntoALargeEnoughCardLeavesTheRecordAndImageAlone) {
  const Geometry g{193994, 2, 752};
  fs::path img = write_card(g);
  ASSERT_EQ(result_, 0);
  Bytes boot = volkit::read_sectors(img, 0, 1);
  fs::path in = dir_ / "NOTE.TXT", out = dir_ / "back.txt";
  // 700 bytes fit in one cluster of 2 * 512 = 1024 bytes. With the root directory that makes the
  // two used clusters expected from fsck.fat below.
  testkit::write_text(in, std::string(700, 'n'));
  volkit::RunResult put =
      volkit::run("MTOOLS_SKIP_CHECK=1 mcopy -i " + quote(img.string()) + " " + quote(in.string()) + " ::NOTE.TXT");
  ASSERT_EQ(put.status, 0) << put.output;
  volkit::RunResult get =
      volkit::run("MTOOLS_SKIP_CHECK=1 mcopy -i " + quote(img.string()) + " ::NOTE.TXT " + quote(out.string()));
  ASSERT_EQ(get.status, 0) << get.output;
  EXPECT_EQ(testkit::read_text(out), std::string(700, 'n'));
  EXPECT_EQ(volkit::read_sectors(img, 0, 1), boot);
  EXPECT_EQ(volkit::read_sectors(img, 128, image_sectors_), plan_.image);
  expect_fsck(img, g, 1, 2);
}

TEST_F(CardDiskTest, BelowTheFat32MinimumMtoolsCannotAddAFile) {
  const Geometry g{131072, 2, 508};
  fs::path img = write_card(g);
  ASSERT_EQ(result_, 0);
  fs::path in = dir_ / "NOTE.TXT";
  testkit::write_text(in, "note\n");
  volkit::RunResult put =
      volkit::run("MTOOLS_SKIP_CHECK=1 mcopy -i " + quote(img.string()) + " " + quote(in.string()) + " ::NOTE.TXT");
  EXPECT_NE(put.status, 0);
  EXPECT_NE(put.output.find("No directory slots"), std::string::npos) << put.output;
}

TEST_F(CardDiskTest, ARefusedCardIsLeftUntouched) {
  // 131071 is one sector below the smallest accepted size, and -100 makes a card of 61340 sectors,
  // shorter than the reserved area itself.
  for (std::int64_t usable : {std::int64_t{131071}, std::int64_t{-100}}) {
    SCOPED_TRACE(usable);
    fs::path img = dir_ / "small.img";
    volkit::make_sparse_image(img, usable + kReserve);
    volforge().set_disk(img.c_str());
    EXPECT_EQ(WriteCardFW("script.so", volkit::volforge_path(), "unused", "fw.pkg",
                          testcard::stub_factory(log_, plan_)),
              -1);
    // Extents show whether anything was stored in the sparse file, which reading back zeros could
    // not tell.
    EXPECT_TRUE(volkit::data_extents(img).empty()) << "a refused card was written";
    Bytes one(kSector);
    EXPECT_EQ(volforge().read(0, 1, one.data()), VOLFORGE_ERR_NOT_OPEN) << "the end of the job left the card open";
    EXPECT_EQ(fs::file_size(img), static_cast<std::uintmax_t>((usable + kReserve) * kSector));
    fs::remove(img);
  }
}

TEST_F(CardDiskTest, ACardOnABlockDevice) {
  const Geometry g{131072, 2, 508};
  fs::path img = dir_ / "device.img";
  volkit::make_sparse_image(img, g.usable + kReserve);
  auto loop = volkit::LoopDevice::attach(img);
  if (!loop) GTEST_SKIP() << "no loop device can be made here";
  // The job writes to the device, while the checks below read the file behind it.
  volforge().set_disk(loop->device().c_str());
  ASSERT_EQ(WriteCardFW("script.so", volkit::volforge_path(), "unused", "fw.pkg", testcard::stub_factory(log_, plan_)),
            0);
  Bytes boot = volkit::read_sectors(img, 0, 1);
  EXPECT_EQ(testcard::read_boot_sector(boot.data()).fat_size_32, 508u);
  EXPECT_EQ(volkit::read_sectors(img, 128, static_cast<std::int64_t>(plan_.image.size()) / kSector), plan_.image);
  expect_fsck(img, g, 0, 1);
}

}  // namespace
}  // namespace vrdl

// Whole card jobs: a firmware package built with vrdl-pack, the real
// firmware-script library and the real card writer library on a sparse
// image. The OTA image on the card is the OTA file of the same package.

#include <gtest/gtest.h>

#include "Diskpress/card_production.h"
#include "Otamill/firmware_convert.h"
#include "boot_sector.h"
#include "ota_package.h"
#include "ota_reader.h"
#include "packkit/packkit.h"
#include "testkit/tempdir.h"
#include "volkit/volkit.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using volkit::kSector;
using volkit::volforge;

// Leaves a usable size of 131072 once the 61440 sectors are taken off, the smallest size that gets
// a cluster size, so the FAT on this card is 508 sectors long.
constexpr std::int64_t kCardSectors = 131072 + 61440;

class CardPackageTest : public ::testing::Test {
 protected:
  // The destructor body runs before the members go, so the library lets go of the image path
  // before dir_ is destroyed.
  ~CardPackageTest() override { volforge().set_disk(nullptr); }

  // Makes an empty image and points the card writer library at it. A test calls this before
  // write_card, since the library has no disk to open until then.
  fs::path card() {
    fs::path img = dir_ / "card.img";
    volkit::make_sparse_image(img, kCardSectors);
    volforge().set_disk(img.c_str());
    return img;
  }
  int write_card(const fs::path& package) {
    return WriteCardFW(packkit::tomewell_path(), volkit::volforge_path(), "unused", package.string());
  }
  // Gives the reference bytes by building the OTA file through the ordinary file entry point. A
  // failed build is only recorded here and does not stop the test, so the caller checks the result
  // for itself.
  Bytes ota_file(const fs::path& package) {
    fs::path out = dir_ / "fw.ota";
    EXPECT_EQ(Build_OTAFile(packkit::tomewell_path(), package.string(), out.string()), 0);
    return testkit::read_bytes(out);
  }

  testkit::TempDir dir_;
  volkit::SinkCapture sink_;
};

TEST_F(CardPackageTest, TheCardCarriesThePackagesOtaFile) {
  fs::path package = testpkg::build_package(dir_ / "pkg", otatest::golden_parts());
  Bytes expected = ota_file(package);
  // An empty reference would make the comparison below read no sectors and match nothing with
  // nothing.
  ASSERT_FALSE(expected.empty());
  fs::path img = card();
  ASSERT_EQ(write_card(package), 0);

  // The OTA file is a whole number of sectors, so the division drops nothing; a 3584-byte file
  // takes the seven sectors from 128 to 134. With a remainder the bytes read back would be shorter
  // than the file and the comparison would fail.
  const std::int64_t sectors = static_cast<std::int64_t>(expected.size()) / kSector;
  Bytes on_card = volkit::read_sectors(img, 128, sectors);
  EXPECT_EQ(on_card, expected);
  otatest::OtaFile ota = otatest::read_ota(on_card);
  // Four members come from the package's files, and the generated description follows them as the
  // last.
  ASSERT_EQ(ota.members.size(), 5u);
  EXPECT_EQ(ota.members.back().name, "ota.xml");
  EXPECT_EQ(std::string(ota.data.back().begin(), ota.data.back().end()), otatest::kGoldenXml);
  EXPECT_EQ(testcard::read_boot_sector(volkit::read_sectors(img, 0, 1).data()).fat_size_32, 508u);

  std::vector<int> progress = sink_.progress;
  EXPECT_EQ(progress, (std::vector<int>{50, 100}));
}

TEST_F(CardPackageTest, APackageWithOtaOutputOffStillGivesACard) {
  testpkg::PackageParts parts = otatest::golden_parts();
  // With this switch at NO, Build_OTAFile refuses the package, so there is no reference file to
  // compare with. The test takes the image's length from the card itself instead.
  parts.table("OTA_BIN_OUTPUT", json::array({json::array({"NO"})}));
  fs::path package = testpkg::build_package(dir_ / "pkg", parts);
  fs::path img = card();
  ASSERT_EQ(write_card(package), 0);
  // The record at sector 128 keeps the length of the whole image in bytes 20 to 23, little-endian.
  // Reading that one sector first tells how many to read for the rest.
  const std::uint32_t length = get_le32(&volkit::read_sectors(img, 128, 1)[20]);  // the head record's length
  otatest::OtaFile ota = otatest::read_ota(volkit::read_sectors(img, 128, length / kSector));
  EXPECT_EQ(ota.members.size(), 5u);
}

TEST_F(CardPackageTest, AConfigurationFaultIsLoggedAndReachesNoHost) {
  testpkg::PackageParts parts = otatest::golden_parts();
  parts.table("CONFIG_PATTERN", json::array({json::array({"SPP_UUID,5,0,38;X,1,2"})}));
  fs::path package = testpkg::build_package(dir_ / "pkg", parts);
  fs::path img = card();
  // Stands in place before the job runs, so that a message sent to the script library's host
  // during the job would be caught.
  packkit::SinkCapture script_sink;
  testing::internal::CaptureStderr();
  EXPECT_EQ(write_card(package), -1);
  std::string console = testing::internal::GetCapturedStderr();
  // The fault shows twice on the console, once from where it was raised and once as the reason the
  // whole job failed, while both libraries' sinks stay empty.
  EXPECT_NE(console.find("EXCEPT: WRONG CONFIG_PATTERN, 20"), std::string::npos) << console;
  EXPECT_NE(console.find("Write fail: WRONG CONFIG_PATTERN"), std::string::npos) << console;
  EXPECT_TRUE(script_sink.messages().empty()) << script_sink.text();
  EXPECT_TRUE(sink_.messages.empty()) << "the card writer library heard of a job that never opened the card";
  EXPECT_TRUE(volkit::data_extents(img).empty());
}

TEST_F(CardPackageTest, APackageThatCannotBeOpenedLeavesTheCardUntouched) {
  fs::path package = dir_ / "broken.pkg";
  // The file exists but is no package, so the job fails at opening it, earlier than a package with
  // a faulty table does.
  testkit::write_text(package, "not a package\n");
  fs::path img = card();
  EXPECT_EQ(write_card(package), -1);
  EXPECT_TRUE(volkit::data_extents(img).empty());
  EXPECT_TRUE(sink_.messages.empty()) << "the card writer library heard of a job that never opened the card";
}

// A card whose room for the OTA image is `room_sectors`, counting how often
// it builds the image.
class RoomCard : public ClassCardProduction {
 public:
  RoomCard(const std::string& maker, const std::string& fw, Logger& log, int room_sectors, int& builds)
      : ClassCardProduction(maker, fw, log), builds_(builds) {
    reserve = kxb_offset + room_sectors;
  }
  Bytes BuildOTA(const std::optional<std::string>& fsave = std::nullopt) override {
    ++builds_;
    return ClassCardProduction::BuildOTA(fsave);
  }

 private:
  int& builds_;
};

// The image is built whole in memory; one that the members' listed lengths
// already show too big for the card is refused before it is built, one that
// only its description makes too big after, and one that fits is written.
TEST_F(CardPackageTest, AnImageTooBigForTheCardIsRefusedBeforeItIsBuiltWhenTheListedLengthsShowIt) {
  fs::path package = testpkg::build_package(dir_ / "pkg", otatest::golden_parts());
  const int image_sectors = static_cast<int>(ota_file(package).size() / kSector);
  struct Case {
    const char* what;
    int room_sectors;
    bool fits;
    int builds;
  };
  const std::vector<Case> cases = {{"room for the image", image_sectors, true, 1},
                                   {"one sector short: only the built image shows it", image_sectors - 1, false, 1},
                                   {"two sectors of room", 2, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    card();
    sink_.messages.clear();
    int builds = 0;
    const int room = c.room_sectors;
    const int r = WriteCardFW(packkit::tomewell_path(), volkit::volforge_path(), "unused", package.string(),
                              [&](const std::string& maker, const std::string& fw, Logger& log) {
                                return std::unique_ptr<ClassCardProduction>(
                                    std::make_unique<RoomCard>(maker, fw, log, room, builds));
                              });
    EXPECT_EQ(r, c.fits ? 0 : -1);
    EXPECT_EQ(builds, c.builds);
    const bool told = std::any_of(sink_.messages.begin(), sink_.messages.end(),
                                  [](const auto& m) { return m.text == "OTA_TOO_BIG"; });
    EXPECT_EQ(told, !c.fits);
  }
}

}  // namespace
}  // namespace vrdl

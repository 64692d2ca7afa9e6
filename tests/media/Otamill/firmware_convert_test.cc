// FirmwareConvert and Build_OTAFile on packages built with vrdl-pack; every
// image is read back with the independent reader.
#include "Otamill/firmware_convert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "Otamill/ota_image.h"
#include "core/error.h"
#include "ota_package.h"
#include "ota_reader.h"
#include "packkit/packkit.h"
#include "testkit/file_size_limit.h"
#include "testkit/tempdir.h"
#include "testpkg/config_items.h"
#include "treeread/treeread.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using testpkg::PackageParts;

using testkit::names_in;

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The firmware_version children of the image's ota.xml, as (tag, text).
std::vector<std::pair<std::string, std::string>> version_children(const Bytes& image) {
  const otatest::OtaFile f = otatest::read_ota(image);
  Treeread r;
  // The description is the last member of an image, which is why back() finds it even when a
  // package file is also called ota.xml.
  r.open_xml(text_of(f.data.back()));
  std::vector<std::pair<std::string, std::string>> out;
  // Indexing the first match relies on the description having a firmware_version element. A child
  // without text is listed with an empty string.
  for (const auto& e : r.enumerate_subroot("firmware_version")[0]->children)
    out.emplace_back(e->tag, e->text.value_or(""));
  return out;
}

// Gives each test a private directory, a debug log for converters it drives itself, and a separate
// entry log for builds through Build_OTAFile. Tests either call prepared() and look at the
// converter, or call build_file() and look at the result code, the output and the entry log.
class FirmwareConvertTest : public ::testing::Test {
 protected:
  // A test that needs several packages passes a different name for each, which keeps them in
  // separate places under dir_.
  fs::path build(const PackageParts& parts, const std::string& name = "pkg") {
    return testpkg::build_package(dir_ / name, parts);
  }

  // Returns a converter that has already been through PreparseFW, the step BuildOTA insists on.
  std::unique_ptr<FirmwareConvert> prepared(const fs::path& package) {
    auto c = std::make_unique<FirmwareConvert>(package.string(), log_);
    c->PreparseFW(packkit::tomewell_path());
    return c;
  }

  // Build_OTAFile with its log in entry.log (appended).
  int build_file(const fs::path& package, const fs::path& output) {
    return Build_OTAFile(packkit::tomewell_path(), package.string(), output.string(), entry_log_.string());
  }
  // Gives an empty string while no build has created the log. Later builds append, so a test that
  // cares about one build compares only the text added since the last look.
  std::string entry_log() const { return fs::exists(entry_log_) ? testkit::read_text(entry_log_) : ""; }

  // Comes before the paths and the logger because members are initialised in the order of
  // declaration and those below are made from it.
  testkit::TempDir dir_;
  fs::path debug_log_ = dir_ / "debug.log";
  fs::path entry_log_ = dir_ / "entry.log";
  Logger log_{debug_log_.string(), CRITICAL, DEBUG};
};

TEST_F(FirmwareConvertTest, GoldenPackageGivesTheGoldenImage) {
  const fs::path pkg = build(otatest::golden_parts());
  const fs::path out = dir_ / "fw.ota";
  ASSERT_EQ(build_file(pkg, out), 0) << entry_log();
  const Bytes image = testkit::read_bytes(out);
  const otatest::OtaFile f = otatest::read_ota(image);

  EXPECT_EQ(image.size(), 3584u);
  EXPECT_EQ(f.head.address, 6u);
  EXPECT_EQ(f.head_size, 512u);
  EXPECT_EQ(f.head.checksum, otatest::kGoldenHeadChecksum);
  struct Row {
    const char* name;
    std::uint32_t offset, length, address, attribute;
    const char* file;
  } rows[] = {
      {"kernel.bin", 512, 100, 0x10000000, 3, otatest::kVrdlFile},
      {"loader.bin", 1024, 512, 0, 0, otatest::kBootFile},
      {"nor_id.bin", 1536, 0, 0, 0, otatest::kNandFile},
      {"de_image.bin", 1536, 513, 0x20000, 0, otatest::kUpgradeFile},
      {"ota.xml", 2560, 297, 0, 0, nullptr},
  };
  ASSERT_EQ(f.members.size(), std::size(rows));
  for (std::size_t k = 0; k < std::size(rows); ++k) {
    SCOPED_TRACE(rows[k].name);
    EXPECT_EQ(f.members[k].name, rows[k].name);
    EXPECT_EQ(f.members[k].offset, rows[k].offset);
    EXPECT_EQ(f.members[k].length, rows[k].length);
    EXPECT_EQ(f.members[k].address, rows[k].address);
    EXPECT_EQ(f.members[k].attribute, rows[k].attribute);
    if (rows[k].file) {
      EXPECT_EQ(f.data[k], otatest::extract(pkg, rows[k].file));
    }
  }
  EXPECT_EQ(f.members[2].checksum, 0u);
  // Nothing but the OTA file is left beside it.
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"debug.log", "entry.log", "fw.ota", "pkg"}));
  EXPECT_EQ(text_of(f.data[4]), otatest::kGoldenXml);
  testkit::write_bytes(dir_ / "ota.xml", f.data[4]);
  EXPECT_TRUE(otatest::xmllint_accepts((dir_ / "ota.xml").string()));
}

TEST_F(FirmwareConvertTest, TheFullPackageNamesItsChipVersionAndItems) {
  // The firmware object's full package: its chip name, chip type and ROM
  // version, and the version code among its configuration items.
  PackageParts p = testpkg::full_package();
  p.table("OTA_BIN_OUTPUT", json::array({json::array({"YES"})}));
  // Mixes both separators, ':' and '=', and a number with a leading zero, which must come out as
  // 7.
  p.table("FW_VERSION", json::array({json::array({"major:2, minor=07, name: demo"})}));
  auto c = prepared(build(p));
  const Bytes image = c->BuildOTA();
  // The chip type fills the low 16 bits of the head checksum and the ROM version the bits above.
  EXPECT_EQ(otatest::read_ota(image).head.checksum,
            static_cast<std::uint32_t>(testpkg::kRomChipType + (testpkg::kRomVersion << 16)));
  using Items = std::vector<std::pair<std::string, std::string>>;
  // The package's own items come first in their order, followed by the three that the converter
  // adds. The version code here comes from the configuration items, not from the 1.0.0 of
  // version_name.
  EXPECT_EQ(version_children(image), (Items{{"major", "2"},
                                            {"minor", "7"},
                                            {"name", "demo"},
                                            {"board_name", std::string("quib_") + testpkg::kChipName},
                                            {"version_name", "1.0.0"},
                                            {"version_code", testpkg::kVersionCode}}));
}

TEST_F(FirmwareConvertTest, EachMemberIsLoggedWithItsLength) {
  auto c = prepared(build(otatest::golden_parts()));
  c->BuildOTA();
  const std::string log = testkit::read_text(debug_log_);
  // The log shows lengths in hexadecimal: 100 is 64, 512 is 200 and 513 is 201.
  for (const char* line : {"kernel.bin:64", "loader.bin:200", "nor_id.bin:0", "de_image.bin:201"})
    EXPECT_THAT(log, HasSubstr(line));
}

TEST_F(FirmwareConvertTest, HeadAreaTakesASecondSectorFromSeventeenRecords) {
  // The description and the head record add two records to the rows. Fourteen rows make 16
  // records, which just fill 512 bytes, and a fifteenth row makes 17 and brings in the second
  // sector.
  struct Case {
    int vrdl_rows;  // + ota.xml = members
    std::uint64_t head;
  } cases[] = {{14, 512}, {15, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vrdl_rows);
    PackageParts p = otatest::golden_parts();
    json rows = json::array();
    // All rows name the same file; only the number of rows matters, while the index as address and
    // attribute keeps them distinct.
    for (int i = 0; i < c.vrdl_rows; ++i) rows.push_back(json::array({otatest::kVrdlFile, i, i}));
    p.table("VRDL", rows);
    // The tables are emptied rather than removed, because a missing table makes the build fail.
    for (const char* kw : {"BOOT_PATCH", "NAND_ID", "UPG_FILE"}) p.empty_table(kw);
    auto conv = prepared(build(p, "pkg" + std::to_string(c.vrdl_rows)));
    const otatest::OtaFile f = otatest::read_ota(conv->BuildOTA());
    EXPECT_EQ(f.head.address, static_cast<std::uint32_t>(c.vrdl_rows + 2));
    EXPECT_EQ(f.head_size, c.head);
    // The first member moves with the head area, directly behind it at 512 or 1024.
    EXPECT_EQ(f.members.front().offset, c.head);
    EXPECT_EQ(f.members.back().name, "ota.xml");
  }
}

// BuildOTA puts each member straight into the image, which grows as large
// members come and moves its data back when the head area needs a second
// sector; SaveOTA writes the file from the image and the bytes still in
// the work buffer. Every member must still land whole at its place, exactly
// as the collected members laid out one by one give it.
TEST_F(FirmwareConvertTest, LargeMembersLandWholeWhereTheCollectedMembersPutThem) {
  // Each case strains a different step: growth across two large members, a head area that widens
  // to two sectors while a large member is still to come, and an empty file read last, when the
  // work buffer may still hold bytes of an earlier one. The odd sizes leave each large member
  // ending inside a sector.
  struct Case {
    const char* what;
    int vrdl_rows;
    std::size_t vrdl_size, upgrade_size;  // upgrade_size 0: no UPG_FILE row, the empty NAND_ID file comes last
  } cases[] = {
      {"large members of two tables", 1, (3u << 20) + 1, (5u << 20) + 300},
      {"head area of two sectors before a large member", 16, 70000, (2u << 20) + 7},
      {"an empty member read last", 2, (1u << 20) + 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackageParts p = otatest::golden_parts();
    p.inner_file(otatest::kVrdlFile, testpkg::pattern(c.vrdl_size, 3));
    p.inner_file(otatest::kUpgradeFile, testpkg::pattern(c.upgrade_size, 5));
    json rows = json::array();
    for (int i = 0; i < c.vrdl_rows; ++i) rows.push_back(json::array({otatest::kVrdlFile, i, i}));
    p.table("VRDL", rows);
    // Without this the emptied upgrade file would still be listed, and it would be the last member
    // in place of the NAND_ID one.
    if (c.upgrade_size == 0) p.empty_table("UPG_FILE");
    const fs::path pkg = build(p, "pkg" + std::to_string(c.vrdl_rows));
    auto conv = prepared(pkg);

    const Bytes image = conv->BuildOTA();
    // The file is written from the pieces, the last member straight from
    // the work buffer: the same bytes.
    const fs::path saved = dir_ / ("saved" + std::to_string(c.vrdl_rows) + ".ota");
    conv->SaveOTA(saved.string());
    EXPECT_TRUE(testkit::read_bytes(saved) == image);
    // Makes the reference the plain way: collect every member as its own copy, append the
    // description, and lay them all out in one call. The streamed image has to equal it byte for
    // byte.
    std::vector<OtaMember> members = conv->Collect_FW_File(conv->fw_file_item_dict);
    OtaMember xml;
    xml.name = "ota.xml";
    xml.data = conv->Build_OTA_xml(conv->version_items(), {});
    members.push_back(std::move(xml));
    EXPECT_TRUE(image == build_ota_image(members, otatest::kGoldenHeadChecksum));

    const otatest::OtaFile f = otatest::read_ota(image);
    // Besides the VRDL rows there are the loader, the NAND_ID file and the description, plus the
    // upgrade file where it is listed. The case with 16 rows therefore has 20 members.
    ASSERT_EQ(f.members.size(), static_cast<std::size_t>(c.vrdl_rows) + (c.upgrade_size ? 4 : 3));
    const Bytes vrdl = otatest::extract(pkg, otatest::kVrdlFile);
    for (int i = 0; i < c.vrdl_rows; ++i) EXPECT_TRUE(f.data[i] == vrdl) << "VRDL row " << i + 1;
    // The VRDL rows take indices 0 to vrdl_rows - 1 and the loader the next, so the NAND_ID file
    // sits at vrdl_rows + 1 and the upgrade file, if listed, one further.
    EXPECT_TRUE(f.data[c.vrdl_rows + 1].empty());  // NAND_ID
    if (c.upgrade_size) {
      EXPECT_TRUE(f.data[c.vrdl_rows + 2] == otatest::extract(pkg, otatest::kUpgradeFile));
    }
    EXPECT_EQ(text_of(f.data.back()), otatest::kGoldenXml);
  }
}

TEST_F(FirmwareConvertTest, BuildOtaWithoutAFileWritesNothingAndRepeatsItself) {
  const fs::path pkg = build(otatest::golden_parts());
  // Constructed directly instead of through prepared(), so that PreparseFW has not run.
  FirmwareConvert fresh(pkg.string(), log_);
  try {
    fresh.BuildOTA();
    ADD_FAILURE() << "built before PreparseFW";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("PreparseFW comes first"));
  }

  auto c = prepared(pkg);
  // Both listings are taken after PreparseFW, so files that step may leave do not count against
  // BuildOTA.
  const auto before = names_in(dir_.path());
  const auto pkg_files = names_in(pkg.parent_path());
  const Bytes first = c->BuildOTA();
  // A second build on the same converter must not pick up anything from the first, such as members
  // added twice or leftovers in the work buffer.
  const Bytes second = c->BuildOTA();
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.size() % 512, 0u);
  EXPECT_NO_THROW(otatest::read_ota(first));
  EXPECT_EQ(names_in(dir_.path()), before);
  EXPECT_EQ(names_in(pkg.parent_path()), pkg_files);
}

TEST_F(FirmwareConvertTest, HeadChecksumCarriesTheRequiredChipTypeAndRomVersion) {
  auto c = prepared(build(otatest::golden_parts()));
  // 18 is 0x12 and 'B' is 0x42, which combine to 0x00420012. With either value absent the whole
  // checksum is 0, not the half that is known.
  struct Case {
    std::optional<long long> ic, rom;
    std::uint32_t want;
  } cases[] = {{18, 'B', 0x00420012}, {std::nullopt, 'B', 0}, {18, std::nullopt, 0}};
  for (const Case& k : cases) {
    // One converter serves all the cases: BuildOTA takes these fields as they are at the time of
    // the call, without a new PreparseFW.
    c->rely_ic_type = k.ic;
    c->rely_rom_version = k.rom;
    EXPECT_EQ(otatest::read_ota(c->BuildOTA()).head.checksum, k.want);
  }
}

TEST_F(FirmwareConvertTest, VersionItemsKeepTheOrderOfThePackageText) {
  PackageParts p = otatest::golden_parts();
  // The second zeta replaces the value but keeps the first one's place, and its 002 is read as the
  // number 2. The piece "bad" has no separator and gives no item. The package's own board_name
  // also keeps its place but loses its text to the converter's.
  p.table("FW_VERSION", json::array({json::array({" zeta:1, alpha=x, board_name: old,bad, zeta:002 "})}));
  auto c = prepared(build(p));
  using Items = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(version_children(c->BuildOTA()), (Items{{"zeta", "2"},
                                                    {"alpha", "x"},
                                                    {"board_name", "quib_RTQ"},
                                                    {"version_name", "1.0.0"},
                                                    {"version_code", "1.0.0"}}));

  // The version code of the configuration items, when it has text.
  c->version_code = "";
  // Carries version_code over into the version items; setting the field alone would leave the
  // description unchanged. An empty code falls back to 1.0.0.
  c->Update_Fw_Version_Info();
  EXPECT_EQ(version_children(c->BuildOTA()).back(),
            (std::pair<std::string, std::string>{"version_code", "1.0.0"}));
  c->version_code = "2.4.1";
  c->Update_Fw_Version_Info();
  EXPECT_EQ(version_children(c->BuildOTA()).back(),
            (std::pair<std::string, std::string>{"version_code", "2.4.1"}));
  // Raw item bytes that XML cannot carry are refused, not written.
  c->version_code = "2.4\xFF";
  // This step takes the raw byte without complaint. It stands outside the try block, so the test
  // holds only if the refusal comes from BuildOTA, when the description is written.
  c->Update_Fw_Version_Info();
  try {
    c->BuildOTA();
    ADD_FAILURE() << "built";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("item \"version_code\": the value is not valid UTF-8"));
  }
}

// A failed build: -1, the reason on the error line, and the old output
// untouched with nothing beside it.
void expect_failed_build(int result, const std::string& log, const fs::path& out, const std::string& reason) {
  EXPECT_EQ(result, -1);
  EXPECT_THAT(log, HasSubstr("OTA file build fail: " + reason));
  EXPECT_EQ(testkit::read_text(out), "previous image");
  EXPECT_EQ(names_in(out.parent_path()), std::set<std::string>{out.filename().string()});
}

TEST_F(FirmwareConvertTest, FailuresReturnMinusOneWithTheirReason) {
  // Each case starts from the golden parts, which build without error, and spoils one thing, so
  // the reason logged can only come from that change.
  struct Case {
    const char* label;
    std::function<void(PackageParts&)> change;
    const char* reason;
  } cases[] = {
      {"file the package lacks",
       [](PackageParts& p) {
         p.table("UPG_FILE", json::array({json::array({"absent.bin", 1})}));
       },
       "OTA member table UPG_FILE row 1: the package has no inner file \"absent.bin\""},
      {"table the package lacks", [](PackageParts& p) { p.manifest["tables"].erase("NAND_ID"); },
       "OTA member table NAND_ID: the package gives no such table"},
      {"integer item name",
       [](PackageParts& p) { p.table("FW_VERSION", json::array({json::array({"12:34"})})); },
       "ota.xml: firmware_version item 12: the name is an integer"},
      {"item name with a blank",
       [](PackageParts& p) { p.table("FW_VERSION", json::array({json::array({"build date: today"})})); },
       "ota.xml: firmware_version item \"build date\": the name is not an XML element name"},
      {"member name outside ASCII",
       [](PackageParts& p) {
         // The bytes C3 A9 are the UTF-8 form of one accented letter; the message shows them
         // escaped, which keeps the log line plain ASCII.
         p.inner_file("caf\xC3\xA9.bin", Bytes(3, 1));
         p.table("VRDL", json::array({json::array({"caf\xC3\xA9.bin", 0, 0})}));
       },
       "OTA member name \"caf\\xC3\\xA9.bin\""},
      {"real address",
       [](PackageParts& p) {
         p.table("VRDL", json::array({json::array({otatest::kVrdlFile, 1.5, 3})}));
       },
       "OTA member table VRDL row 1: column 1 (address) is a real number"},
      {"file beyond the work buffer",
       [](PackageParts& p) {
         // One byte over the 16777216-byte work buffer, the smallest size that must be refused.
         p.inner_file("huge.bin", Bytes(CN_PAKET_SIZE + 1, 0x5A));
         p.table("UPG_FILE", json::array({json::array({"huge.bin", 0})}));
       },
       "OTA member table UPG_FILE row 1: inner file \"huge.bin\" is 16777217 bytes, more than the "
       "16777216-byte work buffer"},
      {"rebuilt system image beyond its partition",
       [](PackageParts& p) { p.inner_file(testpkg::kAppName, testpkg::pattern(0x30000, 1)); }, "FW TOO BIG"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PackageParts p = otatest::golden_parts();
    c.change(p);
    const fs::path pkg = build(p, "pkg" + std::to_string(n));
    // The increment waits until here so that a case's package and output directory share the same
    // number.
    const fs::path out_dir = dir_ / ("out" + std::to_string(n++));
    fs::create_directory(out_dir);
    // Serves as the earlier output that a failed build must leave as it was.
    testkit::write_text(out_dir / "fw.ota", "previous image");
    const int r = build_file(pkg, out_dir / "fw.ota");
    expect_failed_build(r, entry_log(), out_dir / "fw.ota", c.reason);
  }
}

TEST_F(FirmwareConvertTest, OtaOutputSwitchedOffWritesNothingAndLogsNothing) {
  for (const char* keyword : {"OTA_BIN_OUTPUT", "OTA_SUPPORT"}) {
    SCOPED_TRACE(keyword);
    PackageParts p = otatest::golden_parts();
    p.table(keyword, json::array({json::array({"NO"})}));
    const fs::path pkg = build(p, std::string("off_") + keyword);
    const fs::path out_dir = dir_ / (std::string("out_") + keyword);
    fs::create_directory(out_dir);
    testkit::write_text(out_dir / "fw.ota", "previous image");
    const std::string before = entry_log();
    std::string reason;
    EXPECT_EQ(Build_OTAFile(packkit::tomewell_path(), pkg.string(), (out_dir / "fw.ota").string(),
                            entry_log_.string(), &reason),
              -1);
    EXPECT_THAT(entry_log().substr(before.size()), Not(HasSubstr("OTA file build fail")));
    EXPECT_THAT(entry_log().substr(before.size()), Not(HasSubstr("does not allow")));
    EXPECT_THAT(reason, HasSubstr("the package does not allow OTA file output"));
    EXPECT_EQ(testkit::read_text(out_dir / "fw.ota"), "previous image");
    EXPECT_EQ(names_in(out_dir), std::set<std::string>{"fw.ota"});
  }
}

TEST_F(FirmwareConvertTest, AMissingPackageOrLibraryIsAFailedBuild) {
  fs::create_directory(dir_ / "out");
  const fs::path out = dir_ / "out" / "fw.ota";
  testkit::write_text(out, "previous image");
  const int missing = build_file(dir_ / "absent.pkg", out);
  // Only the start of the message is checked, since what follows depends on the temporary path.
  // The second build below appends to the same log and is told apart by its own opening word.
  expect_failed_build(missing, entry_log(), out, "Firmware (");
  const fs::path pkg = build(otatest::golden_parts());
  const int r =
      Build_OTAFile((dir_ / "libNone.so").string(), pkg.string(), out.string(), entry_log_.string());
  expect_failed_build(r, entry_log(), out, "Library ");
}

using testkit::FileSizeLimit;

TEST_F(FirmwareConvertTest, AFullDiskLeavesTheOldOutput) {
  // The limit lies above every file that preparing the package writes (the
  // embedded firmware's private copy) and below the image.
  PackageParts p = otatest::golden_parts();
  // Two mebibytes, twice the limit set below, so that the write of the image is sure to run into
  // it.
  p.inner_file("large.bin", testpkg::pattern(2 << 20, 4));
  p.table("UPG_FILE", json::array({json::array({"large.bin", 0})}));
  const fs::path pkg = build(p);
  fs::create_directory(dir_ / "out");
  const fs::path out = dir_ / "out" / "fw.ota";
  testkit::write_text(out, "previous image");
  int r;
  {
    // The inner braces end the limit right after the build. It applies to the whole process, so
    // later file writes of the test would fall under it too.
    FileSizeLimit limit(1 << 20);
    r = build_file(pkg, out);
  }
  // 1048576 is the limit itself, 1 << 20: the write got exactly that far before failing, and the
  // old output still stands because the new bytes never took its place.
  expect_failed_build(r, entry_log(), out, out.string() + ": write failed after 1048576 of ");
}

TEST_F(FirmwareConvertTest, TheOutputMayNotBeThePackage) {
  const fs::path pkg = build(otatest::golden_parts());
  // Read before the build, to prove that the refusal comes before the package is opened for
  // writing or replaced.
  const Bytes before = testkit::read_bytes(pkg);
  EXPECT_EQ(build_file(pkg, pkg), -1);
  EXPECT_THAT(entry_log(), HasSubstr("is the package"));
  EXPECT_EQ(testkit::read_bytes(pkg), before);
}

TEST_F(FirmwareConvertTest, DuplicateMemberNamesAreKeptAndWarnedAbout) {
  PackageParts p = otatest::golden_parts();
  // Every BOOT_PATCH row is named loader.bin, so a second row is enough for a clash between two
  // package files. The inner file called ota.xml clashes with the generated description instead,
  // which the warning has to word differently.
  p.inner_file("second_boot.bin", Bytes(7, 2));
  p.inner_file("ota.xml", Bytes(5, 3));
  p.table("BOOT_PATCH", json::array({json::array({otatest::kBootFile}), json::array({"second_boot.bin"})}));
  p.table("UPG_FILE", json::array({json::array({"ota.xml", 0})}));
  const fs::path pkg = build(p);
  ASSERT_EQ(build_file(pkg, dir_ / "fw.ota"), 0) << entry_log();
  const otatest::OtaFile f = otatest::read_ota(testkit::read_bytes(dir_ / "fw.ota"));
  std::vector<std::string> names;
  for (const auto& m : f.members) names.push_back(m.name);
  // Both members of each pair stay, in table order, with the generated description still last. A
  // reader that looks members up by name alone therefore meets two candidates.
  EXPECT_EQ(names, (std::vector<std::string>{"kernel.bin", "loader.bin", "loader.bin", "nor_id.bin",
                                             "ota.xml", "ota.xml"}));
  const std::string log = entry_log();
  EXPECT_THAT(log,
              HasSubstr("\"loader.bin\": inner file \"boot_patch.bin\" and inner file \"second_boot.bin\""));
  EXPECT_THAT(log, HasSubstr("\"ota.xml\": inner file \"ota.xml\" and the description"));
  EXPECT_THAT(log, Not(HasSubstr("OTA file build fail")));
}

}  // namespace
}  // namespace vrdl

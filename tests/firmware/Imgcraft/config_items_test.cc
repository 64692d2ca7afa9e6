// The firmware object's configuration items on packages: the pattern, the
// item files (from the package or the package's folder), the six items that
// steer the upgrade, and the writer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imgcraft_fixture.h"
#include "testkit/thrown.h"
#include "testpkg/config_items.h"
#include "testpkg/item_writer.h"

namespace vrdl::imgtest {
namespace {

using testkit::thrown_by;
using testpkg::item_file;
using ::testing::HasSubstr;

// Fixture for tests that run the item code through ParseFW, which reads the pattern, finds the
// item files and sets the object's fields from them.
class ConfigItemsTest : public ImgcraftTest {
 protected:
  // The full package with its configuration tables replaced.
  fs::path package_with(const std::string& pattern, const std::string& default_name = testpkg::kConfigDefaultName,
                        const std::string& name = "pkg") {
    // Just the pattern and the default file's name are replaced; the patch file of the full
    // package stays and is applied over the default unless a test overrides it.
    PackageParts parts = testpkg::full_package();
    parts.table("CONFIG_PATTERN", json::array({json::array({pattern})}));
    parts.table("CONFIG_DEFAULT", json::array({json::array({default_name})}));
    return build(parts, name);
  }
};

TEST_F(ConfigItemsTest, FullPackageSetsAllSixItems) {
  auto o = parsed(testpkg::build_full_package(dir_ / "full"));
  // One entry for each item of the pattern. An entry says where the item lies: the id of its
  // block, the offset in that block and the length in bytes.
  EXPECT_EQ(o->config_pattern_dict.size(), 6u);
  const ConfigPatternEntry uuid = o->config_pattern_dict.at("SPP_UUID");
  const ConfigPatternEntry uart = o->config_pattern_dict.at("CONSOLE_UART");
  EXPECT_EQ((std::array{uuid.id, uuid.offset, uuid.length}), (std::array{5LL, 0LL, 38LL}));
  EXPECT_EQ((std::array{uart.id, uart.offset, uart.length}), (std::array{5LL, 40LL, 4LL}));
  EXPECT_EQ(o->spp_uuid, to_bytes(testpkg::kSppUuid));
  EXPECT_EQ(o->sdk_baudrate, testpkg::kSdkBaudrate);
  // All three flags end up opposite to their defaults, which are true, false and false, so a flag
  // that was not read would show.
  EXPECT_FALSE(o->keep_factory_data);
  EXPECT_TRUE(o->keep_user_data);
  EXPECT_TRUE(o->erase_entire_storage);
  EXPECT_EQ(o->version_code, testpkg::kVersionCode);
  const std::string log = log_text();
  // Each item file logs its size when read, so a count of one shows that it was read a single
  // time.
  EXPECT_EQ(count_lines(log, std::string(testpkg::kConfigDefaultName) + " size "), 1);
  EXPECT_EQ(count_lines(log, std::string(testpkg::kConfigNewName) + " size "), 1);
  EXPECT_EQ(count_lines(log, "sdk baudrate 921600bps"), 1);
  EXPECT_EQ(count_lines(log, "Clear factory data"), 1);
  EXPECT_EQ(count_lines(log, "Keep user data"), 1);
  EXPECT_EQ(count_lines(log, "version code 1.2.3"), 1);
  EXPECT_EQ(count_lines(log, "New spp uuid 00001101-0000-1000-8000-00805F9B34FB"), 1);
}

TEST_F(ConfigItemsTest, EmptyPatternReadsNoFileAndKeepsTheDefaults) {
  PackageParts parts = testpkg::full_package();
  parts.empty_table("CONFIG_PATTERN");
  // A default file that is no item file at all: reading it would fail.
  parts.table("CONFIG_DEFAULT", json::array({json::array({"broken.cfg"})}));
  parts.inner_file("broken.cfg", Bytes{1, 2, 3});
  // With no item wanted, a patch keyword without a table is never asked.
  parts.manifest["tables"].erase("CONFIG_NEW");
  auto o = object(build(parts));
  o->InitMaker(packkit::tomewell_path());
  o->ParseFW();
  // False stands for no item wanted; it is no error, and ParseFW has gone through.
  EXPECT_FALSE(o->GetConfigPattern());
  EXPECT_TRUE(o->config_pattern_dict.empty());
  EXPECT_FALSE(o->spp_uuid);
  // From here on, the values that an object has when no item file sets them.
  EXPECT_EQ(o->sdk_baudrate, 3000000);
  EXPECT_TRUE(o->keep_factory_data);
  EXPECT_FALSE(o->keep_user_data);
  EXPECT_FALSE(o->erase_entire_storage);
  EXPECT_FALSE(o->version_code);
  // Reading an item file logs a line with its size, so no such line means that no file was read.
  EXPECT_EQ(count_lines(log_text(), " size "), 0);
}

TEST_F(ConfigItemsTest, ShortPatternPieceIsReportedAndShown) {
  // The second piece has three fields where four are needed: name, block id, offset and length.
  auto o = object(package_with("SPP_UUID,5,0,38;X,1,2"));
  o->InitMaker(packkit::tomewell_path());
  packkit::SinkCapture host;
  const auto e = thrown_by([&] { o->ParseFW(); });
  EXPECT_EQ(e.text, "WRONG CONFIG_PATTERN");
  // The same failure goes to the host twice, first for the log and then as the status to show.
  ASSERT_EQ(host.messages().size(), 2u);
  EXPECT_EQ(host.messages()[0].level, MSG_LOG);
  EXPECT_EQ(host.messages()[1].level, MSG_STATUS);
  EXPECT_EQ(o->config_pattern_dict.count("SPP_UUID"), 1u);  // the piece before stays
  EXPECT_FALSE(o->fw_xml_info_dict);                         // the parse ended before the description

  // A number with a leading zero, such as 08, is refused and not read as 8. The error is of
  // another kind than that of a short piece.
  auto bad = object(package_with("CONSOLE_UART,5,08,4", testpkg::kConfigDefaultName, "octal"));
  bad->InitMaker(packkit::tomewell_path());
  EXPECT_EQ(thrown_by([&] { bad->ParseFW(); }).kind, "ValueError");
}

TEST_F(ConfigItemsTest, ABadNumberKeepsThePiecesReadBeforeIt) {
  // Two rows: the first is read whole, the second fails in its second piece.
  PackageParts parts = testpkg::full_package();
  // The second row also shows two freedoms of a piece: 0x05 is read as 5, and spp_uuid is stored
  // under its upper-case name.
  parts.table("CONFIG_PATTERN",
              json::array({json::array({"KEEP_USER_DATA,5,44,1"}),
                           json::array({"spp_uuid,0x05,0,38;CONSOLE_UART,5,08,4;LATER,1,2,3"})}));
  auto o = object(build(parts, "badnumber"));
  o->InitMaker(packkit::tomewell_path());
  EXPECT_EQ(thrown_by([&] { o->ParseFW(); }).kind, "ValueError");
  EXPECT_EQ(o->config_pattern_dict.count("KEEP_USER_DATA"), 1u);
  ASSERT_EQ(o->config_pattern_dict.count("SPP_UUID"), 1u) << "the piece before the bad one stays";
  const ConfigPatternEntry uuid = o->config_pattern_dict.at("SPP_UUID");
  EXPECT_EQ((std::array{uuid.id, uuid.offset, uuid.length}), (std::array{5LL, 0LL, 38LL}));
  // The id 5 was readable but the offset was not; no half-filled entry may remain.
  EXPECT_EQ(o->config_pattern_dict.count("CONSOLE_UART"), 0u);
  EXPECT_EQ(o->config_pattern_dict.count("LATER"), 0u) << "the parse ends at the bad piece";
}

TEST_F(ConfigItemsTest, PatternCellsThatAreNoTextAreReadInTheirPrintedForm) {
  // A number prints without a comma, so it is a short piece; a byte block
  // prints as its bytes and may hold a whole pattern.
  PackageParts number = testpkg::full_package();
  number.table("CONFIG_PATTERN", json::array({json::array({5})}));
  auto o = object(build(number, "number"));
  o->InitMaker(packkit::tomewell_path());
  EXPECT_EQ(thrown_by([&] { o->ParseFW(); }).text, "WRONG CONFIG_PATTERN");

  PackageParts block = testpkg::full_package();
  // "console_uart,5,40,4"
  block.table("CONFIG_PATTERN", json::array({json::array({json{{"blob_hex", "636f6e736f6c655f756172742c352c34302c34"}}})}));
  // The block's lower-case name still selects CONSOLE_UART. The package's own rate, and not the
  // default of 3000000, proves that the pattern was taken from the bytes.
  EXPECT_EQ(parsed(build(block, "block"))->sdk_baudrate, testpkg::kSdkBaudrate);
}

TEST_F(ConfigItemsTest, ItemFileInThePackageFolderTakesThePlaceOfTheInnerOne) {
  const fs::path pkg = testpkg::build_full_package(dir_ / "full");
  const fs::path folder = pkg.parent_path();
  // Builds an item file with one block, id 5 and 64 bytes long, that is zero except for the rate.
  // Offset 40 is where the pattern places CONSOLE_UART; 115200 is stored there as the bytes 00 C2
  // 01 00.
  auto uart_with = [&](std::uint32_t baud) {
    Bytes block(64, 0);
    put_le32(block.data() + 40, baud);
    return item_file({{5, 0, 64, block}});
  };
  // The package's own patch file sets 921600 over every default; so the
  // default's own value shows only with a patch file that leaves it alone.
  testpkg::write_override(folder, testpkg::kConfigNewName, item_file({}));
  struct Case {
    const char* what;
    std::string relative;
    Bytes data;
    long long want;
  };
  // 3000000 is the outcome when the folder's file is not used: a file in a subfolder is not
  // searched for, and an empty one does not replace the inner file.
  const std::vector<Case> cases = {
      {"directly in the folder", testpkg::kConfigDefaultName, uart_with(115200), 115200},
      {"in a subfolder only", std::string("sub/") + testpkg::kConfigDefaultName, uart_with(57600), 3000000},
      {"empty", testpkg::kConfigDefaultName, Bytes{}, 3000000},
  };
  for (const auto& c : cases) {
    // Clears the file of the case before. Otherwise the subfolder case would still find the 115200
    // file directly in the folder.
    fs::remove(folder / testpkg::kConfigDefaultName);
    testpkg::write_override(folder, c.relative, c.data);
    auto o = parsed(pkg);
    EXPECT_EQ(o->sdk_baudrate, c.want) << c.what;
  }
}

TEST_F(ConfigItemsTest, ItemFileNamesThatLeaveTheFolderReadThePackageOnly) {
  // The package holds an inner file under each hostile name; a file that the
  // name reaches outside the package's folder must never be read.
  Bytes inner_block(64, 0);
  // The two rates differ, so the resulting value tells which of the files was read: 230400 for the
  // inner one, 1200 for one outside.
  put_le32(inner_block.data() + 40, 230400);
  Bytes outside_block(64, 0);
  put_le32(outside_block.data() + 40, 1200);
  const fs::path outside = dir_ / "outside.cfg";
  testkit::write_bytes(outside, item_file({{5, 0, 64, outside_block}}));
  int n = 0;
  // A step up to the parent folder, an absolute path, and a step up written with a backslash.
  for (const std::string& name : {std::string("../outside.cfg"), outside.string(), std::string("..\\outside.cfg")}) {
    PackageParts parts = testpkg::full_package();
    parts.table("CONFIG_DEFAULT", json::array({json::array({name})}));
    // A patch could set the rate again and hide which default file was read.
    parts.empty_table("CONFIG_NEW");
    // The file is stored under a plain path, and the table's name is attached as its inner name,
    // so the lookup in the package can succeed.
    parts.manifest["files"].push_back(json{{"path", "inner/hostile.cfg"}, {"name", name}});
    parts.files["inner/hostile.cfg"] = item_file({{5, 0, 64, inner_block}});
    const fs::path pkg = build(parts, "p" + std::to_string(n++));
    // Where the backslash is an ordinary character, this creates a file of that literal name
    // inside the package's own folder. The third name would reach it if the check looked for
    // forward slashes alone.
    testkit::write_bytes(pkg.parent_path() / "..\\outside.cfg", item_file({{5, 0, 64, outside_block}}));
    auto o = parsed(pkg);
    EXPECT_EQ(o->sdk_baudrate, 230400) << "[" << name << "]";  // the package's block, never the outside one
  }
  auto o = object(dir_ / "p0" / "fw.pkg");
  // The name alone is judged: no a.cfg was written, and the joined path is returned all the same.
  EXPECT_EQ(o->package_folder_file("a.cfg"), (fs::path(o->temp_folder) / "a.cfg").string());
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "/etc/passwd"}) EXPECT_FALSE(o->package_folder_file(bad)) << bad;
}

TEST_F(ConfigItemsTest, ItemValuesAndTheirConversions) {
  const fs::path pkg = testpkg::build_full_package(dir_ / "full");
  const fs::path folder = pkg.parent_path();
  // A patch file without patches, so the values of the default file below come through unchanged.
  testpkg::write_override(folder, testpkg::kConfigNewName, item_file({}));
  struct Case {
    const char* what;
    std::function<void(Bytes&)> fill;
    std::function<void(const BaseImgcraft&)> check;
  };
  // Each case fills a zeroed block laid out as in the full package: the uuid in bytes 0 to 37, the
  // three flags in bytes 44 to 46 and the version code from byte 48. Zeros are removed from both
  // ends of the two texts. The version case copies 6 counted bytes because its text begins with a
  // zero, which would end an ordinary string.
  const std::vector<Case> cases = {
      {"uuid with zero ends", [](Bytes& b) { b[1] = 'A', b[2] = 'B'; },
       [](const BaseImgcraft& o) { EXPECT_EQ(o.spp_uuid, to_bytes("AB")); }},
      {"uuid and version all zero", [](Bytes&) {},
       [](const BaseImgcraft& o) {
         // The item was present, so the field is set. Comparing it with an empty value fails if it
         // is left unset.
         EXPECT_EQ(o.spp_uuid, Bytes{});  // empty, not none
         EXPECT_EQ(o.version_code, "");
       }},
      {"keep factory data 1", [](Bytes& b) { b[44] = 1; },
       [](const BaseImgcraft& o) { EXPECT_TRUE(o.keep_factory_data); }},
      {"keep factory data 0, keep user data 0, erase 0", [](Bytes& b) { b[44] = 0; },
       [](const BaseImgcraft& o) {
         EXPECT_FALSE(o.keep_factory_data);
         EXPECT_FALSE(o.keep_user_data);
         EXPECT_FALSE(o.erase_entire_storage);
       }},
      {"any non-zero byte counts", [](Bytes& b) { b[44] = 0x80, b[45] = 0x02, b[46] = 0xFF; },
       [](const BaseImgcraft& o) {
         // 0x80 and 0x02 have bit 0 clear, so a check of the lowest bit alone would get these
         // flags wrong.
         EXPECT_TRUE(o.keep_factory_data);
         EXPECT_TRUE(o.keep_user_data);
         EXPECT_TRUE(o.erase_entire_storage);
       }},
      {"version code inside zeros", [](Bytes& b) { std::copy_n("\0V2.0\0", 6, b.begin() + 48); },
       [](const BaseImgcraft& o) { EXPECT_EQ(o.version_code, "V2.0"); }},
  };
  for (const auto& c : cases) {
    Bytes block(64, 0);
    c.fill(block);
    testpkg::write_override(folder, testpkg::kConfigDefaultName, item_file({{5, 0, 64, block}}));
    // The checks sit in lambdas that do not know the case, so the trace adds its name to a
    // failure.
    SCOPED_TRACE(c.what);
    c.check(*parsed(pkg));
  }
}

TEST_F(ConfigItemsTest, WrongItemLengthsAndMissingBlocksFail) {
  struct Case {
    std::string pattern;
    const char* kind;
    const char* named;
  };
  // The rate must be exactly 4 bytes and a flag exactly 1. Block 6 is not in the item file. The
  // negative offset gets through the pattern's number parsing and is refused later, under the
  // item's name.
  const std::vector<Case> cases = {
      {"CONSOLE_UART,5,40,3", "FormatError", "'CONSOLE_UART' is 3 bytes, not 4"},
      {"KEEP_USER_DATA,5,45,2", "FormatError", "'KEEP_USER_DATA' is 2 bytes, not 1"},
      {"SPP_UUID,5,0,38;VERSION_CODE,6,0,4", "KeyError", "'VERSION_CODE': block 6"},
      {"SPP_UUID,5,-4,4", "ValueError", "'SPP_UUID'"},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto o = object(package_with(c.pattern, testpkg::kConfigDefaultName, "case" + std::to_string(n++)));
    o->InitMaker(packkit::tomewell_path());
    const auto e = thrown_by([&] { o->ParseFW(); });
    EXPECT_EQ(e.kind, c.kind) << c.pattern;
    EXPECT_THAT(e.text, HasSubstr(c.named)) << c.pattern;
    // SPP_UUID comes first and is valid by itself, yet it stays unset: the missing block stops the
    // work before the fields are filled.
    if (std::string(c.kind) == "KeyError") {
      EXPECT_FALSE(o->spp_uuid);  // no item is taken
    }
  }
}

TEST_F(ConfigItemsTest, IllegalPatchIsSkippedWithItsDebugLine) {
  const fs::path pkg = testpkg::build_full_package(dir_ / "full");
  // The first patch writes 0x0E1000, which is 921600. The second would end at byte 66 of a 64-byte
  // block and is skipped. The third writes 0x01C200, which is 115200, and shows that the work goes
  // on after a skipped patch.
  testpkg::write_override(pkg.parent_path(), testpkg::kConfigNewName,
                          item_file({{5, 40, 4, {0, 0x10, 0x0E, 0}}, {5, 62, 4, {1, 1, 1, 1}}, {5, 40, 4, {0, 0xC2, 1, 0}}}));
  auto o = parsed(pkg);
  EXPECT_EQ(o->sdk_baudrate, 115200);  // the later patch wins
  EXPECT_EQ(count_lines(log_text(), "Illegal new config data, cid 5, offset 62, length 4"), 1);
}

TEST_F(ConfigItemsTest, InsertConfigItemWritesOnlyItemsOfThePattern) {
  auto o = parsed(testpkg::build_full_package(dir_ / "full"));
  // Block id 7, offset 2, length 4. The writer looks items up here, so the new one has to be in
  // the pattern first.
  o->config_pattern_dict["NEW_ITEM"] = {7, 2, 4};
  const Bytes old = item_file({{5, 0, 4, {0xDE, 0xAD, 0xBE, 0xEF}}});
  // UNKNOWN is not in the pattern, and new_item does not match because the writer compares names
  // with their case; both are left out without an error.
  const Bytes image = o->InsertConfigItem(old, {{"UNKNOWN", {1, 2, 3}}, {"NEW_ITEM", {0xAA, 0xBB}}, {"new_item", {9}}}, 64);
  ASSERT_EQ(image.size(), 64u);
  // The length in use, not the 64 bytes of the image: 16 of header, two heads of 4, then 4 old and
  // 4 new data bytes.
  EXPECT_EQ(get_le16(image.data() + 12), 32);
  EXPECT_EQ(get_le16(image.data() + 14), 2);
  // A head packs three numbers into 32 bits: the id from bit 0, the offset from bit 8 and the
  // length from bit 20. The length is the pattern's 4, not the 2 bytes given.
  EXPECT_EQ(get_le32(image.data() + 20), 7u | (2u << 8) | (4u << 20));
  // The second head pushes the old data from byte 20 to byte 24. The two new bytes follow, filled
  // up with zeros to the pattern's length.
  EXPECT_EQ(Bytes(image.begin() + 24, image.begin() + 32), (Bytes{0xDE, 0xAD, 0xBE, 0xEF, 0xAA, 0xBB, 0, 0}));
  EXPECT_EQ(count_lines(log_text(), "head offset: 20, data offset: 28, date len: 2"), 1);
  Bytes padded = old;
  padded.resize(32, 0);
  // With nothing to insert, the old file comes back unchanged and zero-filled from its 24 bytes to
  // the requested 32.
  EXPECT_EQ(o->InsertConfigItem(old, {}, 32), padded);
}

}  // namespace
}  // namespace vrdl::imgtest

// Collecting OTA members from a package's keyword tables, read through a
// small work buffer so that the buffer limit is cheap to reach.
#include "Otamill/collect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "packkit/packkit.h"
#include "testkit/bytes.h"
#include "testkit/tempdir.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ::testing::HasSubstr;

// Matches full.bin exactly and is one byte short of over.bin, which puts the two files on either
// side of the limit.
constexpr std::size_t kBuffer = 4096;

using vrdl::testkit::pattern;

// The four member tables, one row each, with the tables of `overrides` (a
// JSON object; null removes a table) put in their place. JSON text, since a
// braced list of pairs would be taken for an object.
json tables_with(const char* overrides) {
  json t = json::parse(R"({"VRDL": [["app.bin", 268435456, 3]], "BOOT_PATCH": [["boot.bin"]],
                           "NAND_ID": [["nor.bin"]], "UPG_FILE": [["upgrade.bin", 512]]})");
  // Each key of the overrides replaces a whole table, not single rows, and tables not named keep
  // their one standard row.
  const json changes = json::parse(overrides);
  for (const auto& [k, v] : changes.items()) {
    if (v.is_null())
      t.erase(k);
    else
      t[k] = v;
  }
  return t;
}

// A package with the standard files and the given tables, opened.
struct OpenPackage {
  explicit OpenPackage(const json& tables) {
    // nor.bin is empty on purpose, and each of the others has its own pattern seed, so data taken
    // from the wrong file shows in a comparison.
    std::map<std::string, Bytes> files{{"app.bin", pattern(100, 1)},
                                       {"boot.bin", pattern(512, 2)},
                                       {"nor.bin", {}},
                                       {"upgrade.bin", pattern(513, 3)},
                                       {"firmware_main_v2.bin", pattern(7, 4)},
                                       {"full.bin", pattern(kBuffer, 5)},
                                       {"over.bin", pattern(kBuffer + 1, 6)}};
    json manifest = {{"label", "ota members"}, {"tables", tables}, {"files", json::array()}};
    // The manifest names the files only; their bytes reach the packer through the map passed
    // beside it.
    for (const auto& [name, data] : files) manifest["files"].push_back({{"path", name}});
    package = packkit::build_package(dir.path(), manifest, files);
    // The library has to be loaded before the script object can open a package through it.
    script.Load_Lib(packkit::tomewell_path());
    script.LoadFW(package.string());
  }

  // Every file is read through the one 4096-byte buffer, so a member must own a copy of its data
  // for the earlier ones to survive the later reads.
  std::vector<OtaMember> collect() {
    return collect_ota_members(script, default_ota_member_rules(), buffer, log);
  }

  // Reads an inner file with the command-line packer, a separate route from the collector under
  // test.
  Bytes extracted(const std::string& name) {
    auto r = packkit::run_vrdl_pack({"extract", package.string(), name, "x.out"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    Bytes b = testkit::read_bytes(dir / "x.out");
    // Removed so that a later extraction that fails cannot pass off this file's bytes as its own.
    fs::remove(dir / "x.out");
    return b;
  }

  // Declared first and so destroyed last: the script object that opened the package goes before
  // the directory that holds it.
  testkit::TempDir dir;
  fs::path package;
  FirmwareScript script;
  // The parentheses ask for kBuffer zero bytes; in braces the number would be taken as the value
  // of a single element.
  Bytes buffer = Bytes(kBuffer);
  Logger log;
};

TEST(CollectTest, RowsBecomeMembersInRuleAndRowOrder) {
  OpenPackage pkg(
      tables_with(R"({"VRDL": [["app.bin", 268435456, 3], ["firmware_main_v2.bin", -1, 8589934591]],
                                   "BOOT_PATCH": [["boot.bin"], ["app.bin"]],
                                   "UPG_FILE": [["upgrade.bin", 512], ["full.bin", 7]]})"));
  auto members = pkg.collect();
  // Members follow the order VRDL, BOOT_PATCH, NAND_ID, UPG_FILE, and the rows within each table.
  // The boot and NAND tables give fixed names and have no number columns, hence the zeros.
  // 268435456 is 0x10000000, and 8589934591 is 0x1FFFFFFFF, of which the low 32 bits are
  // 0xFFFFFFFF.
  struct Want {
    const char* name;
    const char* file;
    std::uint32_t address, attribute;
  } want[] = {
      {"app.bin", "app.bin", 0x10000000, 3},
      // The last 12 characters; -1 and a value beyond 32 bits keep their low 32 bits.
      {"_main_v2.bin", "firmware_main_v2.bin", 0xFFFFFFFF, 0xFFFFFFFF},
      {"loader.bin", "boot.bin", 0, 0},
      {"loader.bin", "app.bin", 0, 0},
      {"nor_id.bin", "nor.bin", 0, 0},
      {"upgrade.bin", "upgrade.bin", 0x200, 0},
      // A file that fills the work buffer exactly is whole.
      {"full.bin", "full.bin", 7, 0},
  };
  // Stops the test on a wrong count, since the loop below indexes want by the position of each
  // member.
  ASSERT_EQ(members.size(), std::size(want));
  for (std::size_t k = 0; k < members.size(); ++k) {
    SCOPED_TRACE(want[k].file);
    EXPECT_EQ(members[k].name, want[k].name);
    EXPECT_EQ(members[k].source, want[k].file);
    EXPECT_EQ(members[k].address, want[k].address);
    EXPECT_EQ(members[k].attribute, want[k].attribute);
    EXPECT_EQ(members[k].data, pkg.extracted(want[k].file));
  }
  // A listed empty file stays an empty member.
  EXPECT_TRUE(members[4].data.empty());
}

TEST(CollectTest, EmptyTablesGiveNoMembers) {
  // A table may be empty as a bare list or as an object with columns and no rows. Both give no
  // members, unlike an absent table, which is an error.
  OpenPackage pkg(tables_with(R"({"VRDL": {"columns": 3, "rows": []}, "BOOT_PATCH": [], "NAND_ID": [],
                                   "UPG_FILE": [["upgrade.bin", 1]]})"));
  auto members = pkg.collect();
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].name, "upgrade.bin");
}

TEST(CollectTest, BadRowsAndFilesAreErrorsNamingTheirPlace) {
  // The messages count rows from 1 and columns from 0: the bad second row of UPG_FILE is row 2,
  // while its file name is column 0.
  struct Case {
    const char* label;
    const char* overrides;
    const char* says;
  } cases[] = {
      {"missing table", R"({"NAND_ID": null})", "OTA member table NAND_ID: the package gives no such table"},
      {"missing file", R"({"UPG_FILE": [["upgrade.bin", 1], ["absent.bin", 2]]})",
       "OTA member table UPG_FILE row 2: the package has no inner file \"absent.bin\""},
      {"file beyond the buffer", R"({"BOOT_PATCH": [["over.bin"]]})",
       "OTA member table BOOT_PATCH row 1: inner file \"over.bin\" is 4097 bytes, more than the 4096-byte "
       "work buffer"},
      {"name not text", R"({"VRDL": [[5, 1, 2]]})",
       "VRDL row 1: column 0 (file name) is an integer, not text"},
      {"name null", R"({"NAND_ID": [[null]]})", "NAND_ID row 1: column 0 (file name) is no value, not text"},
      {"real address", R"({"VRDL": [["app.bin", 1.5, 2]]})",
       "VRDL row 1: column 1 (address) is a real number"},
      {"text attribute", R"({"VRDL": [["app.bin", 1, "2"]]})", "VRDL row 1: column 2 (attribute) is text"},
      {"short row", R"({"VRDL": [["app.bin", 1]]})", "VRDL row 1: has 2 columns, the attribute is column 2"},
      {"short upgrade row", R"({"UPG_FILE": [["upgrade.bin"]]})",
       "UPG_FILE row 1: has 1 columns, the address is column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Built and opened outside the try block, so an Error from opening the package cannot be
    // mistaken for the collector's.
    OpenPackage pkg(tables_with(c.overrides));
    try {
      pkg.collect();
      // Reached only when collect() returned without throwing.
      ADD_FAILURE() << "collected";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.says));
    }
  }
}

}  // namespace
}  // namespace vrdl

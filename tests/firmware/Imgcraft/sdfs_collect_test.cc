// The member collectors and the object's SDFS builders on packages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "Imgcraft/sdfs_image.h"
#include "image_reader.h"
#include "imgcraft_fixture.h"
#include "testpkg/sdfs_parts.h"

namespace vrdl::imgtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> names(const std::vector<file_info_list>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.name);
  return out;
}

// The outer array is the table and the inner one its only row, because the collectors take a key
// list or a member name from column 0 of a row.
json one_cell(const std::string& text) { return json::array({json::array({text})}); }

class SdfsCollectTest : public ImgcraftTest {
 protected:
  // The full package with `edit` applied, built in its own folder.
  fs::path package(const std::function<void(PackageParts&)>& edit = {}) {
    PackageParts parts = testpkg::full_package();
    if (edit) edit(parts);
    // The counter gives each build a name of its own, pkg1, pkg2 and so on, so a loop over cases
    // can put different files beside each package.
    package_ = build(parts, "pkg" + std::to_string(++count_));
    return package_;
  }
  // Follows the last package built, so package() has to run first; until then package_ is empty
  // and so is its parent path.
  fs::path folder() const { return package_.parent_path(); }

  fs::path package_;
  int count_ = 0;
};

TEST_F(SdfsCollectTest, TableMembersComeFromBesideThePackageOrFromIt) {
  const auto pkg = package();
  // The package holds eq.cfg as well, with 37 bytes, so the 5 bytes checked below show that the
  // file in the folder is preferred.
  testpkg::write_override(folder(), testpkg::kCfgMember, testpkg::pattern(5, 11));
  auto o = parsed(pkg);
  const auto members = o->CollectCfgfile("SYS_SDFS");
  ASSERT_THAT(names(members), ElementsAre("eq.cfg", "prompt/key.dat"));
  // The folder's file: padded to the unit, length without the padding.
  EXPECT_EQ(members[0].length, 5u);
  // 5 bytes round up to one unit of 32, so the size of the content has to be taken from length and
  // not from data.
  EXPECT_EQ(members[0].data.size(), 32u);
  EXPECT_EQ(Bytes(members[0].data.begin(), members[0].data.begin() + 5), testpkg::pattern(5, 11));
  // The inner file, under the row's whole name, exactly its bytes.
  EXPECT_EQ(members[1].data, testpkg::pattern(20, 5));
  EXPECT_EQ(members[1].length, 20u);
  EXPECT_THAT(log_text(), HasSubstr("SDFS member prompt/key.dat (SDFS_CFG_LIST): 20 bytes from the package"));
}

TEST_F(SdfsCollectTest, AFolderFileInASubfolderTakesItsBaseName) {
  // Both separators have to find the same file on disk. The member is then called key.dat, whereas
  // the copy in the package keeps the whole name prompt/key.dat in the test above.
  for (const std::string row : {"prompt/key.dat", "prompt\\key.dat"}) {
    SCOPED_TRACE(row);
    const auto pkg = package([&](PackageParts& p) { p.table(testpkg::kCfgListTable, one_cell(row)); });
    testpkg::write_override(folder(), "prompt/key.dat", testpkg::pattern(9, 12));
    auto o = parsed(pkg);
    const auto members = o->CollectCfgfile("SYS_SDFS");
    ASSERT_THAT(names(members), ElementsAre("key.dat"));
    EXPECT_EQ(members[0].length, 9u);
  }
}

TEST_F(SdfsCollectTest, AColonAfterANonLetterIsNoDrive) {
  // Only a letter and ':' make a drive prefix; such names stay in the folder.
  const auto pkg = package([](PackageParts& p) {
    // The first name is written to the folder below and the second goes into the package, so both
    // lookups are checked with a colon in the second position.
    p.table(testpkg::kCfgListTable, json::array({json::array({"1:x.bin"}), json::array({"_:y.bin"})}));
    p.inner_file("_:y.bin", testpkg::pattern(6, 13));
  });
  testpkg::write_override(folder(), "1:x.bin", testpkg::pattern(7, 12));
  auto o = parsed(pkg);
  const auto members = o->CollectCfgfile("SYS_SDFS");
  ASSERT_THAT(names(members), ElementsAre("1:x.bin", "_:y.bin"));
  EXPECT_EQ(members[0].length, 7u);
  EXPECT_EQ(members[1].data, testpkg::pattern(6, 13));
  // The same rule names the members when duplicates are removed.
  EXPECT_EQ(file_base_name("1:x.bin"), "1:x.bin");
  EXPECT_EQ(file_base_name("C:x.bin"), "x.bin");
}

TEST_F(SdfsCollectTest, AnEmptyFolderFileLeavesTheInnerFile) {
  const auto pkg = package();
  // A file of 0 bytes counts as not there: the lookup goes on to the package and returns its 37
  // bytes.
  testpkg::write_override(folder(), testpkg::kCfgMember, {});
  auto o = parsed(pkg);
  const auto members = o->CollectCfgfile("SYS_SDFS");
  ASSERT_FALSE(members.empty());
  EXPECT_EQ(members[0].data, testpkg::pattern(37, 4));
}

TEST_F(SdfsCollectTest, AMemberFoundNowhereIsLeftOutWithAWarning) {
  auto o = parsed(package([](PackageParts& p) {
    // The missing name comes first, so finding eq.cfg also shows that the collector carries on
    // with the rows after it. A missing member is a warning, while a bad name is an error in
    // BadTablesAreErrorsThatNameThem.
    p.table(testpkg::kCfgListTable,
            json::array({json::array({"gone.cfg"}), json::array({testpkg::kCfgMember})}));
  }));
  EXPECT_THAT(names(o->CollectCfgfile("SYS_SDFS")), ElementsAre("eq.cfg"));
  EXPECT_THAT(log_text(),
              HasSubstr("SDFS member gone.cfg (SDFS_CFG_LIST) is neither beside the package nor in it"));
}

// The list in CFG_FILE_KEY mixes image keywords and table names. The collector needs the image's
// own keyword in it and then takes the remaining names as member tables, so one list can give
// members to TONE_SDFS and none to SYS_SDFS.
TEST_F(SdfsCollectTest, TheKeyListSwitchesCollectionOnPerImage) {
  struct Case {
    std::string list;
    std::vector<std::string> system, tone;
  };
  // Blank items between commas are skipped and spaces around a name are trimmed, as the third case
  // shows. The match is case sensitive: sys_sdfs does not switch SYS_SDFS on, so both results are
  // empty.
  const std::vector<Case> cases = {
      // A list without the image's keyword reads none of its tables, even
      // one that does not exist.
      {"OTHER_SDFS, NO_SUCH_TABLE", {}, {}},
      {"SYS_SDFS", {}, {}},
      {"SYS_SDFS,,  , SDFS_CFG_LIST,", {"eq.cfg", "prompt/key.dat"}, {}},
      {"TONE_SDFS,SDFS_CFG_LIST", {}, {"eq.cfg", "prompt/key.dat"}},
      // Listed twice: the second is a table of members (here the SDFS
      // image's own name, from the package).
      {"SYS_SDFS, SYS_SDFS", {"syssdfs.bin"}, {}},
      {"sys_sdfs, SDFS_CFG_LIST", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    auto o = parsed(package([&](PackageParts& p) {
      p.table("CFG_FILE_KEY", one_cell(c.list));
      p.inner_file(testpkg::kSysSdfsName, testpkg::pattern(10, 13));
    }));
    EXPECT_EQ(names(o->CollectCfgfile("SYS_SDFS")), c.system);
    EXPECT_EQ(names(o->CollectCfgfile("TONE_SDFS")), c.tone);
  }
}

TEST_F(SdfsCollectTest, NoKeyListGivesNoMembers) {
  // No row, a null cell and an empty text all mean that nothing is listed, which is no error. A
  // cell of another type, such as the number 7 in the next test, is one.
  for (const json& table : {json::array(), json::array({json::array({nullptr})}), one_cell("")}) {
    SCOPED_TRACE(table.dump());
    auto o = parsed(package([&](PackageParts& p) { p.table("CFG_FILE_KEY", table); }));
    EXPECT_TRUE(o->CollectCfgfile("SYS_SDFS").empty());
  }
}

TEST_F(SdfsCollectTest, BadTablesAreErrorsThatNameThem) {
  struct Case {
    const char* what;
    std::function<void(PackageParts&)> edit;
    std::string text;
  };
  // The escaping names come in several spellings: leading dots, dots after a subfolder with
  // backslashes, an absolute path and a drive letter. The backslash name goes one level down and
  // two up, so it ends one level above the package folder.
  const std::vector<Case> cases = {
      {"listed keyword without a table",
       [](PackageParts& p) { p.table("CFG_FILE_KEY", one_cell("SYS_SDFS, GONE")); },
       "CFG_FILE_KEY lists GONE"},
      {"key list not text", [](PackageParts& p) { p.table("CFG_FILE_KEY", json::array({json::array({7})})); },
       "CFG_FILE_KEY: the first row's column 0 is not text"},
      {"member row not text",
       [](PackageParts& p) { p.table(testpkg::kCfgListTable, json::array({json::array({12})})); },
       "SDFS_CFG_LIST: a row's column 0 is not a file name text"},
      {"member row climbs out",
       [](PackageParts& p) { p.table(testpkg::kCfgListTable, one_cell("../outside.cfg")); },
       "SDFS_CFG_LIST: member file name ../outside.cfg leads out of the package folder"},
      {"member row climbs out by backslash",
       [](PackageParts& p) { p.table(testpkg::kCfgListTable, one_cell("prompt\\..\\..\\outside.cfg")); },
       "leads out of the package folder"},
      {"absolute member row",
       [](PackageParts& p) { p.table(testpkg::kCfgListTable, one_cell("/etc/hostname")); },
       "member file name /etc/hostname leads out"},
      {"drive member row",
       [](PackageParts& p) { p.table(testpkg::kCfgListTable, one_cell("C:outside.cfg")); },
       "leads out of the package folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto pkg = package(c.edit);
    // A file outside the package folder that an escaping name would reach.
    testkit::write_bytes(folder().parent_path() / "outside.cfg", testpkg::pattern(8, 14));
    auto o = parsed(pkg);
    try {
      o->CollectCfgfile("SYS_SDFS");
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.text));
    }
  }
  // A missing CFG_FILE_KEY table is the database's error.
  PackageParts parts = testpkg::full_package();
  // Removing the table differs from leaving it without rows: an empty CFG_FILE_KEY gives no
  // members, a missing one throws.
  parts.manifest["tables"].erase("CFG_FILE_KEY");
  auto o = parsed(build(parts, "nokey"));
  EXPECT_THROW(o->CollectCfgfile("SYS_SDFS"), Error);
}

TEST_F(SdfsCollectTest, ExtensionMembersComeFromTheFolderOnePerBaseName) {
  const auto pkg = package();
  testpkg::write_sdfs_folder_files(folder());
  testpkg::write_override(folder(), "ring.wav", testpkg::pattern(3, 15));  // the subfolder's ring.wav wins
  // Has a listed extension but lies in a folder whose name starts with a dot. It is absent from
  // the expected names, so such a folder is not searched.
  testpkg::write_override(folder(), ".hidden/secret.wav", testpkg::pattern(3, 16));
  auto o = parsed(pkg);
  EXPECT_THAT(names(o->CollectTempfiles("KSDFS_FILE_KEY")), ElementsAre("user.ini"));
  const auto tone = o->CollectTempfiles("TONE_FILE_KEY");
  ASSERT_THAT(names(tone), ElementsAre("ring.wav", "beep.mp3"));
  // The length tells which ring.wav was kept, as the one written at the top of the folder has 3
  // bytes. The 40 bytes then need two units of 32, hence the 64 below.
  EXPECT_EQ(tone[0].length, 40u);
  EXPECT_EQ(tone[0].data.size(), 64u);
  EXPECT_EQ(tone[1].length, 33u);
  EXPECT_THAT(log_text(), HasSubstr("SDFS member ring.wav (TONE_FILE_KEY): 40 bytes from "));
}

TEST_F(SdfsCollectTest, ExtensionListsThatSelectNothing) {
  struct Case {
    json table;
    bool throws;
  };
  // The folder is filled for each case with files that TONE_FILE_KEY selects in the test above, so
  // an empty result comes from the list and not from an empty folder.
  const std::vector<Case> cases = {
      {json::array(), false},  // no row: the folder is not searched
      {one_cell(" , ,"), false},
      {json::array({json::array({nullptr})}), false},
      {json::array({json::array({3})}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table.dump());
    const auto pkg = package([&](PackageParts& p) { p.table("TONE_FILE_KEY", c.table); });
    testpkg::write_sdfs_folder_files(folder());
    auto o = parsed(pkg);
    if (c.throws) {
      try {
        o->CollectTempfiles("TONE_FILE_KEY");
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_THAT(e.what(), HasSubstr("TONE_FILE_KEY"));
      }
    } else {
      EXPECT_TRUE(o->CollectTempfiles("TONE_FILE_KEY").empty());
    }
  }
  auto o = parsed(package());
  EXPECT_THROW(o->CollectTempfiles("NO_SUCH_KEY"), Error);
}

TEST_F(SdfsCollectTest, AnEmptyExtensionSelectsNamesEndingInADot) {
  struct Case {
    const char* list;
    std::vector<std::string> members;  // sorted
  };
  // The comma makes the difference: "wav," has a second, empty item, which selects the name with
  // nothing after its dot, while "wav" alone leaves that file out.
  const std::vector<Case> cases = {
      {"wav,", {"notes.", "ring.wav"}},
      {" , mp3", {"beep.mp3", "notes."}},
      {"wav", {"ring.wav"}},
      {"", {}},  // an empty cell lists nothing
      {"  ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.list + "\"");
    const auto pkg = package([&](PackageParts& p) { p.table("TONE_FILE_KEY", one_cell(c.list)); });
    testpkg::write_sdfs_folder_files(folder());
    testkit::write_bytes(folder() / "notes.", testpkg::pattern(9, 21));
    auto o = parsed(pkg);
    auto found = names(o->CollectTempfiles("TONE_FILE_KEY"));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.members);
  }
}

TEST_F(SdfsCollectTest, TheObjectsBuildersShortenTheCallersList) {
  auto o = object(package());
  // a.bin comes twice; the later one, with length 6, is kept and the earlier one is removed from
  // this very vector.
  std::vector<file_info_list> list{
      {"a.bin", Bytes(32, 1), 5}, {"b.bin", Bytes{2}, 1}, {"a.bin", Bytes(32, 3), 6}};
  const auto image = o->BuildSdfs(list);
  ASSERT_TRUE(image.has_value());
  EXPECT_THAT(names(list), ElementsAre("b.bin", "a.bin"));
  // In the head entry, offset holds the number of members, so 2 means that the duplicate did not
  // reach the image.
  EXPECT_EQ(imgread::read_sdfs(*image).head.offset, 2u);
  std::vector<file_info_list> more{{"c.bin", Bytes{4}, 1}, {"c.bin", Bytes{5}, 1}};
  const Bytes extended = o->SdfsAppend(*image, more);
  EXPECT_EQ(more.size(), 1u);
  const auto s = imgread::read_sdfs(extended);
  ASSERT_EQ(s.members.size(), 3u);
  EXPECT_EQ(imgread::member_data(extended, s.members[2]), Bytes{5});
  std::vector<file_info_list> none;
  EXPECT_FALSE(o->BuildSdfs(none).has_value());
  EXPECT_EQ(o->SdfsAppend(extended, none), extended);
}

}  // namespace
}  // namespace vrdl::imgtest

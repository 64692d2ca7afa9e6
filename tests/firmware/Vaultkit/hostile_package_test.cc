// Packages that try to make the host run SQL of theirs: keyword names that
// would break out of a statement, triggers, views, and schema entries whose
// text is a statement that attaches a file. Loading runs nothing from the
// package; queries read only the table that the keyword names.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "Vaultkit/firmware_script.h"
#include "core/console.h"
#include "core/error.h"
#include "package_fixture.h"

namespace vrdl {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using HostilePackageTest = PackageTest;

TEST_F(HostilePackageTest, KeywordsNameOnlyTheirOwnTable) {
  FirmwareScript script;
  load(script);
  EXPECT_EQ(script.ParamKey("we\"ird", 0), CellValue(7LL));
  EXPECT_EQ(script.ParamKey("x\"; DROP TABLE \"FileTable\"; --", 0), CellValue(8LL));
  EXPECT_EQ(script.KeyCount("FileTable"), 3);

  // Text that would change the statement if pasted in is just an unknown name.
  const char* attempts[] = {
      "CHIP_NAME\" UNION SELECT name FROM sqlite_schema --",
      "CHIP_NAME\"; DELETE FROM \"FileTable",
      "CHIP_NAME\" WHERE 0 --",
  };
  for (const char* kw : attempts) {
    SCOPED_TRACE(kw);
    try {
      script.KeyCount(kw);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), std::string("no such table: ") + kw);
    }
    ScopedConsoleCapture out;
    EXPECT_EQ(script.QueryAll(kw), std::nullopt);
  }
  EXPECT_EQ(script.KeyCount("FileTable"), 3);
  EXPECT_EQ(script.KeyCount("CHIP_NAME"), 1);
  EXPECT_THROW(script.KeyCount(std::string("CHIP_NAME\0x", 11)), Error);
}

// Schema entries whose text is an ATTACH statement: a loader that replayed
// the package's SQL would create the file; this one refuses the image as
// damaged and creates nothing.
TEST_F(HostilePackageTest, SchemaTextIsNeverRun) {
  const char* kinds[] = {"view", "trigger", "table"};
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    fs::path evil = dir_ / (std::string("evil-") + kind + ".db");
    fs::path p = copy_package("hostile.pkg");
    Bytes image = packkit::alter_image(
        packkit::read_image(p), std::string("INSERT INTO sqlite_schema VALUES ('") + kind +
                                    "', 'evil', 'CHIP_NAME', 0, 'ATTACH DATABASE ''" + evil.string() +
                                    "'' AS evil')");
    packkit::replace_image(p, image);

    FirmwareScript script;
    script.Load_Lib(packkit::tomewell_path());
    ScopedConsoleCapture out;
    try {
      script.LoadFW(p.string());
      ADD_FAILURE() << "loaded";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), StartsWith("Exception occurred when connect database 87: malformed database schema"));
    }
    EXPECT_FALSE(fs::exists(evil));
    script.CloseFW();
  }
}

// A well-formed trigger and view are kept as data: the trigger does not fire
// when FirmwareScript adds its FileTable row, and the view is not read.
TEST_F(HostilePackageTest, TriggersAndViewsDoNotRun) {
  fs::path p = copy_package("trigger.pkg");
  packkit::replace_image(p, packkit::alter_image(packkit::read_image(p),
                                                 "CREATE TABLE marker (x);"
                                                 "CREATE TRIGGER spy AFTER INSERT ON \"FileTable\" "
                                                 "BEGIN INSERT INTO marker VALUES (NEW.\"FileName\"); END;"
                                                 "CREATE VIEW CHIP_VIEW AS SELECT * FROM CHIP_NAME;"));
  FirmwareScript script;
  script.Load_Lib(packkit::tomewell_path());
  ASSERT_TRUE(script.LoadFW(p.string()));
  Bytes data = to_bytes("abc");
  EXPECT_EQ(script.AddFWBinFile("tmp.bin", data, 3), 3);
  EXPECT_EQ(script.FWBinFileSize("tmp.bin"), 3);
  EXPECT_EQ(script.KeyCount("marker"), 0);
  try {
    script.KeyCount("CHIP_VIEW");
    ADD_FAILURE() << "the view was read";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("CHIP_VIEW"));
  }
}

// The in-memory database cannot reach files, whatever a query might try.
TEST_F(HostilePackageTest, ConnectionCannotAttach) {
  FirmwareScript script;
  load(script);
  fs::path target = dir_ / "attached.db";
  std::string sql = "ATTACH DATABASE '" + target.string() + "' AS other";
  char* err = nullptr;
  EXPECT_NE(sqlite3_exec(script.sql_conn.get(), sql.c_str(), nullptr, nullptr, &err), SQLITE_OK);
  sqlite3_free(err);
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace vrdl

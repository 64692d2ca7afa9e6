// FirmwareScript's life: loading the library, opening and closing packages,
// and reading and adding inner files, on packages built by vrdl-pack.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "Vaultkit/firmware_script.h"
#include "core/console.h"
#include "core/error.h"
#include "package_fixture.h"
#include "testkit/thrown.h"

namespace vrdl {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_lib::calls;

using testkit::error_of;

using FirmwareScriptTest = PackageTest;

// A path that does not exist and a file that the loader rejects give different messages. Both
// leave fw_op_lib null, so the same object can still load the real library afterwards.
TEST_F(FirmwareScriptTest, LoadLibRefusesMissingAndUnloadableFiles) {
  FirmwareScript script;
  std::string missing = (dir_ / "none.so").string();
  EXPECT_EQ(error_of([&] { script.Load_Lib(missing); }), "Library " + missing + " not exsit!");
  testkit::write_text(dir_ / "fake.so", "not a library");
  EXPECT_THAT(error_of([&] { script.Load_Lib((dir_ / "fake.so").string()); }),
              StartsWith("Load library FAILED! OSError("));
  EXPECT_EQ(script.fw_op_lib, nullptr);

  script.Load_Lib(packkit::tomewell_path());
  ASSERT_NE(script.fw_op_lib, nullptr);
  auto lib = script.fw_op_lib;
  script.Load_Lib(missing);  // loaded once: another path changes nothing and reports nothing
  EXPECT_EQ(script.fw_op_lib, lib);
}

// A successful load prints one line, sets IsLoad, opens the database and takes the temporary
// folder from the library. The folder ends in a slash, so a file name can be appended directly.
TEST_F(FirmwareScriptTest, LoadFWOpensThePackage) {
  FirmwareScript script;
  script.Load_Lib(packkit::tomewell_path());
  ScopedConsoleCapture out;
  EXPECT_TRUE(script.LoadFW(package_.string()));
  EXPECT_EQ(out.text(), "LoadFW: VRFWPKG1:demo package\n");
  EXPECT_TRUE(script.IsLoad);
  EXPECT_NE(script.sql_conn, nullptr);
  EXPECT_EQ(script.tmp_dir, packkit::tomewell().temp_path());
  EXPECT_EQ(script.tmp_dir.back(), '/');
  // The image record starts with two little-endian marker words, at bytes 0 and 4.
  EXPECT_EQ(get_le32(script.image.data()), TOMEWELL_IMAGE_WORD0);
  EXPECT_EQ(get_le32(script.image.data() + 4), TOMEWELL_IMAGE_WORD1);
  EXPECT_EQ(script.KeyCount("CHIP_NAME"), 1);
}

// The failures come from three stages: the file is missing, no library is loaded, or the library
// refuses the package. IsLoad stays false in each, so there is nothing to close.
TEST_F(FirmwareScriptTest, LoadFWFailures) {
  {
    FirmwareScript script;
    std::string missing = (dir_ / "none.pkg").string();
    EXPECT_EQ(error_of([&] { script.LoadFW(missing); }), "Firmware (" + missing + ") not exsit!");
  }
  {
    FirmwareScript script;  // no library
    EXPECT_EQ(error_of([&] { script.LoadFW(package_.string()); }),
              "Exception occurred in FirmwareScript.Load: Exception(no firmware-script library loaded (Load_Lib "
              "first))");
    EXPECT_FALSE(script.IsLoad);
    EXPECT_EQ(get_le32(script.image.data()), TOMEWELL_IMAGE_WORD0);  // bytes 0-7 written all the same
  }
  // Packages that the library refuses give no database.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
  };
  const Case cases[] = {
      {"bad magic", [](const fs::path& p) { packkit::exec_sql(p, "UPDATE package_header SET magic = 'X'"); }},
      {"truncated image",
       [](const fs::path& p) {
         Bytes img = packkit::read_image(p);
         img.resize(img.size() - 100);
         // The header is left as it was, so it no longer matches an image that is 100 bytes
         // shorter.
         packkit::replace_image(p, img, /*fix_header=*/false);
       }},
      {"not SQLite", [](const fs::path& p) { testkit::write_text(p, "plain text"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages a copy, which leaves the fixture's package intact.
    fs::path p = copy_package("damaged.pkg");
    c.damage(p);
    FirmwareScript script;
    script.Load_Lib(packkit::tomewell_path());
    packkit::SinkCapture sink;  // the library's reason goes there, not to stdout
    ScopedConsoleCapture out;
    EXPECT_EQ(error_of([&] { script.LoadFW(p.string()); }), "Read firmware " + p.string() + " failed!");
    EXPECT_EQ(out.text(), "");
    EXPECT_FALSE(script.IsLoad);
    EXPECT_EQ(script.sql_conn, nullptr);
  }
}

// A length of 0, below 0 or beyond the 1 MiB buffer is no database image.
TEST_F(FirmwareScriptTest, LoadFWRefusesLengthsOutsideTheBuffer) {
  for (int length : {0, -1, -5, TOMEWELL_DB_BUFFER_SIZE + 1}) {
    SCOPED_TRACE(length);
    FirmwareScript script;
    script.fw_op_lib = testing_lib::counting_library(packkit::tomewell_path());
    // This has to follow counting_library, which resets the counters and the forced result.
    calls().open_result = length;
    ScopedConsoleCapture out;
    EXPECT_EQ(error_of([&] { script.LoadFW(package_.string()); }), "Read firmware " + package_.string() + " failed!");
    EXPECT_EQ(out.text(), "");
    EXPECT_FALSE(script.IsLoad);
    script.CloseFW();
    // A refused open never sets IsLoad, so CloseFW must not pass the library an image that it did
    // not open.
    EXPECT_EQ(calls().of("Py_CloseFirmware"), 0);
  }
}

// The library opened the package, but its image is no database: IsLoad stays
// set so that CloseFW releases the package, and a new LoadFW starts afresh.
TEST_F(FirmwareScriptTest, DatabaseFailureAfterOpenKeepsThePackageForClose) {
  fs::path p = copy_package("garbage.pkg");
  // Unlike the truncated image above, this one is accepted by the library; the failure comes only
  // when SQLite is given the bytes.
  packkit::replace_image(p, Bytes(8192, 0x5A));
  FirmwareScript script;
  script.fw_op_lib = testing_lib::counting_library(packkit::tomewell_path());
  ScopedConsoleCapture out;
  EXPECT_EQ(error_of([&] { script.LoadFW(p.string()); }),
            "Exception occurred when connect database 87: file is not a database");
  EXPECT_EQ(out.text(), "LoadFW: VRFWPKG1:demo package\n");
  EXPECT_TRUE(script.IsLoad);
  EXPECT_EQ(script.sql_conn, nullptr);
  EXPECT_FALSE(script.tmp_dir.empty());

  // IsLoad is set but there is no database, so LoadFW does not take this for a finished load. It
  // closes the old package, then opens the new one.
  EXPECT_TRUE(script.LoadFW(package_.string()));
  EXPECT_EQ(calls().of("Py_CloseFirmware"), 1);  // the first package released before the second opened
  EXPECT_EQ(script.KeyCount("CHIP_NAME"), 1);
  script.CloseFW();
  EXPECT_EQ(calls().of("Py_CloseFirmware"), 2);
}

// With a database loaded, LoadFW returns true before it looks at the path: even a missing file
// succeeds. Changing packages therefore needs CloseFW first.
TEST_F(FirmwareScriptTest, SecondLoadFWCallsNothing) {
  FirmwareScript script;
  script.fw_op_lib = testing_lib::counting_library(packkit::tomewell_path());
  ASSERT_TRUE(script.LoadFW(package_.string()));
  fs::path other = packkit::build_package(dir_ / "other", json::parse(R"({"tables": {"ONLY_HERE": [[1]]}})"));
  EXPECT_TRUE(script.LoadFW(other.string()));
  EXPECT_TRUE(script.LoadFW((dir_ / "missing.pkg").string()));
  EXPECT_EQ(calls().of("Py_OpenFirmware"), 1);
  EXPECT_EQ(script.KeyCount("CHIP_NAME"), 1);  // still the first package
}

// CloseFW can be repeated, and the destructor closes whatever is still open. The library must see
// exactly one close per opened package in either case.
TEST_F(FirmwareScriptTest, CloseReleasesThePackageOnce) {
  {
    FirmwareScript script;
    script.fw_op_lib = testing_lib::counting_library(packkit::tomewell_path());
    ASSERT_TRUE(script.LoadFW(package_.string()));
    script.CloseFW();
    EXPECT_EQ(script.sql_conn, nullptr);
    EXPECT_FALSE(script.IsLoad);
    EXPECT_NE(script.fw_op_lib, nullptr);  // the library and tmp_dir stay
    EXPECT_FALSE(script.tmp_dir.empty());
    script.CloseFW();
    EXPECT_EQ(calls().of("Py_CloseFirmware"), 1);
  }
  // Checked outside the block, once the destructor has run.
  EXPECT_EQ(calls().of("Py_CloseFirmware"), 1);  // destruction after CloseFW releases nothing more
  {
    FirmwareScript script;
    // A new counting library starts from zero, so the single close counted below belongs to this
    // object alone.
    script.fw_op_lib = testing_lib::counting_library(packkit::tomewell_path());
    ASSERT_TRUE(script.LoadFW(package_.string()));
  }
  EXPECT_EQ(calls().of("Py_CloseFirmware"), 1);  // destruction closes
}

TEST_F(FirmwareScriptTest, CloseThenLoadOpensAgain) {
  FirmwareScript script;
  load(script);
  script.CloseFW();
  // Without a database, KeyCount gives 0 and does not throw.
  EXPECT_EQ(script.KeyCount("CHIP_NAME"), 0);
  EXPECT_TRUE(script.LoadFW(package_.string()));
  EXPECT_EQ(script.KeyCount("CHIP_NAME"), 1);
}

// OpenFW takes database bytes that the caller already holds, with the matching image record, and
// opens the database without Py_OpenFirmware. IsLoad stays false because the library has no
// package to release, so CloseFW drops the database and makes no library call.
TEST_F(FirmwareScriptTest, OpenFWLoadsAHeldImage) {
  Bytes image = packkit::read_image(package_);
  ImageRecord record{};
  // A marker byte away from the leading words shows that the whole record is taken over.
  record[100] = 0x77;
  FirmwareScript script;
  script.fw_op_lib = testing_lib::counting_library(packkit::tomewell_path());
  EXPECT_TRUE(script.OpenFW(ByteView(image), record));
  EXPECT_FALSE(script.IsLoad);
  EXPECT_EQ(script.image, record);
  EXPECT_FALSE(script.tmp_dir.empty());
  EXPECT_EQ(script.ParamKey("CHIP_NAME", 0), CellValue(std::string("KMV4410")));
  // Having no image is accepted here only because a database is loaded; after CloseFW the same
  // call fails.
  EXPECT_TRUE(script.OpenFW(std::nullopt, record));  // loaded already
  script.CloseFW();
  EXPECT_EQ(calls().of("Py_CloseFirmware"), 0);
  EXPECT_EQ(calls().of("Py_OpenFirmware"), 0);

  EXPECT_EQ(error_of([&] { script.OpenFW(std::nullopt, record); }), "Read firmware (no image) failed!");
  Bytes garbage(4096, 0x11);
  EXPECT_EQ(error_of([&] { script.OpenFW(ByteView(garbage), record); }),
            "Exception occurred when connect database 136: file is not a database");
  EXPECT_EQ(script.sql_conn, nullptr);

  FirmwareScript bare;  // the temporary folder comes from the library
  EXPECT_THAT(error_of([&] { bare.OpenFW(ByteView(image), record); }), HasSubstr("no firmware-script library"));
}

// The result is the number of bytes placed in the buffer. A missing library or an unknown file
// gives 0, while bad arguments and failures reported by the library throw.
TEST_F(FirmwareScriptTest, ReadFWBinFile) {
  FirmwareScript bare;
  Bytes buf(16 << 20);
  EXPECT_EQ(bare.ReadFWBinFile("app.bin", 0, 1, buf), 0);  // no library: nothing read

  FirmwareScript script;
  load(script);
  long long n = script.ReadFWBinFile("app.bin", 0, 1, buf);
  ASSERT_EQ(n, 3000);
  EXPECT_TRUE(std::equal(app_.begin(), app_.end(), buf.begin()));
  // Only 10 of the 3000 bytes lie past offset 2990, and the count is exactly that, not raised to a
  // multiple of 4.
  EXPECT_EQ(script.ReadFWBinFile("app.bin", 2990, 4, buf), 10);
  EXPECT_EQ(script.ReadFWBinFile("missing.bin", 0, 1, buf), 0);
  Bytes small(100);
  // The buffer's size limits the read, so a short buffer gets the first 100 bytes and no error.
  EXPECT_EQ(script.ReadFWBinFile("app.bin", 0, 1, small), 100);

  EXPECT_EQ(error_of([&] { script.ReadFWBinFile("app.bin", 0, 1, MutableByteView()); }),
            "Exception occurred in ReadFWBinFile: ValueError(no buffer to read into)");
  // The explicit length keeps the NUL inside the string. The library takes a C string, which would
  // end at "app" and name a different file.
  EXPECT_EQ(error_of([&] { script.ReadFWBinFile(std::string("app\0.bin", 8), 0, 1, buf); }),
            "Exception occurred in ReadFWBinFile: ValueError(the file name holds a NUL character)");
  // A failure that the library reports is not a count.
  script.CloseFW();
  // CloseFW keeps the library loaded, so the call still reaches it and returns -2. That becomes an
  // exception here, whereas AddFWBinFile hands such a result back to its caller.
  EXPECT_EQ(error_of([&] { script.ReadFWBinFile("app.bin", 0, 1, buf); }),
            "Exception occurred in ReadFWBinFile: IOError(Py_ReadFileInFW failed (-2) for app.bin)");
}

// Adding a file passes the bytes to the library and then appends a row to FileTable, so later size
// queries and reads find it. The length may be less than the buffer: 5 of the 17 bytes are added,
// and "built" is read back.
TEST_F(FirmwareScriptTest, AddFWBinFile) {
  FirmwareScript bare;
  Bytes data = to_bytes("built at run time");
  EXPECT_EQ(bare.AddFWBinFile("tmp.bin", data, 5), 0);

  FirmwareScript script;
  script.fw_op_lib = testing_lib::counting_library(packkit::tomewell_path());
  ASSERT_TRUE(script.LoadFW(package_.string()));
  EXPECT_EQ(script.AddFWBinFile("tmp.bin", data, 5), 5);
  EXPECT_EQ(script.FWBinFileSize("tmp.bin"), 5);
  auto rows = script.QueryAll("FileTable");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->back(), (CellRow{std::string("TMP_BUILD"), std::string("tmp.bin"), 5LL, std::string()}));
  Bytes buf(100);
  EXPECT_EQ(script.ReadFWBinFile("tmp.bin", 0, 1, buf), 5);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 5), "built");

  EXPECT_EQ(error_of([&] { script.AddFWBinFile("big.bin", data, 1000); }),
            "Exception occurred in AddFWBinFile: IndexError(length 1000 is outside the 17 bytes of the buffer)");
  EXPECT_EQ(script.FWBinFileSize("big.bin"), 0);  // no row for a refused add
  // The length is checked before the library is called, so the refused add has left the count at
  // 1.
  EXPECT_EQ(calls().of("Py_AddFileToFW"), 1);

  // With no database loaded the library is still called, and no row is added.
  script.CloseFW();
  EXPECT_EQ(script.AddFWBinFile("late.bin", data, 4), -2);  // the library's result, passed back
  EXPECT_EQ(calls().of("Py_AddFileToFW"), 2);
}

// The comparison is done by the library and so needs one loaded, but no package has to be open.
// The last argument set to 1 ignores case. A size beyond either buffer is refused, as with 3 bytes
// of the two in "ab".
TEST_F(FirmwareScriptTest, MemcmpUsesTheLibrary) {
  FirmwareScript script;
  EXPECT_THAT(error_of([&] { script.memcmp(as_bytes("abc"), as_bytes("abc"), 3, 0); }),
              HasSubstr("no firmware-script library"));
  script.fw_op_lib = testing_lib::counting_library(packkit::tomewell_path());
  EXPECT_EQ(script.memcmp(as_bytes("abc"), as_bytes("abd"), 3, 0), -1);
  EXPECT_EQ(script.memcmp(as_bytes("ABC"), as_bytes("abc"), 3, 1), 0);
  EXPECT_EQ(calls().of("Py_MemCmp"), 2);
  EXPECT_THAT(error_of([&] { script.memcmp(as_bytes("ab"), as_bytes("abc"), 3, 0); }), HasSubstr("exceed"));
}

// The firmware object's embedded firmware: read the inner package, put a copy
// in the library's temporary folder and open it with a second object.
TEST_F(FirmwareScriptTest, NestedPackageOpensFromItsTemporaryCopy) {
  FirmwareScript outer;
  load(outer);
  Bytes buf(16 << 20);
  long long n = outer.ReadFWBinFile("embedded.fw", 0, 1, buf);
  // The bytes read must match the size recorded in FileTable, which shows that the 16 MiB buffer
  // did not cut the inner package short.
  ASSERT_EQ(n, outer.FWBinFileSize("embedded.fw"));
  ASSERT_GT(n, 0);

  testkit::TempDir scratch;  // stands in for tmp_dir, which the test must not litter
  fs::path copy = scratch / "0123456789ABCDEF0123456789ABCDEF.fw";
  // Only the n bytes read are written; the rest of the buffer is no part of the package.
  testkit::write_bytes(copy, ByteView(buf).first(static_cast<std::size_t>(n)));
  {
    // The inner object needs its own Load_Lib, because the library pointer belongs to each object.
    // It is closed before the outer one is queried, so the last check shows that closing one
    // package leaves another open.
    FirmwareScript inner;
    inner.Load_Lib(packkit::tomewell_path());
    ScopedConsoleCapture out;
    ASSERT_TRUE(inner.LoadFW(copy.string()));
    EXPECT_EQ(out.text(), "LoadFW: VRFWPKG1:embedded\n");
    EXPECT_EQ(inner.KeyCount("CHIP_ID"), 1);
    EXPECT_EQ(inner.ParamKey("CHIP_ID", 0), CellValue(4410LL));
    Bytes xml(64);
    EXPECT_EQ(inner.ReadFWBinFile("boot.xml", 0, 1, xml), 7);
    inner.CloseFW();
  }
  EXPECT_EQ(outer.KeyCount("CHIP_NAME"), 1);  // the outer package is untouched
}

}  // namespace
}  // namespace vrdl

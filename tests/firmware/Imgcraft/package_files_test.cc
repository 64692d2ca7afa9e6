// Reading files: the package's inner files through the buffer, files of the
// package's folder that take their place, and keyword rows naming files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imgcraft_fixture.h"
#include "testpkg/config_items.h"
#include "testpkg/sdfs_parts.h"

namespace vrdl::imgtest {
namespace {

using ::testing::HasSubstr;

// Builds one package, reads files out of it in several ways and compares them with contents the
// tests can compute for themselves. A test may write files into the package's folder, which
// GetFWFile searches before it falls back to the inner file. GetFile and GetFWFile need ParseFW to
// have run first, while SearchTempFile and GetTempData work on an object that is not parsed. The
// last tests replace or exceed the listed file length, to show that the buffer's size limits a
// read and the listed length does not.
class PackageFilesTest : public ImgcraftTest {
 protected:
  // The three extra tables differ in what their first column offers GetFilePara: a file name, an
  // integer, or no row at all. folder_ can be set only after build, because it is the parent of
  // the package path.
  void SetUp() override {
    PackageParts parts = testpkg::full_package();
    parts.inner_file("dir/x.bin", to_bytes("inner x"));
    parts.table("TEST_FILE_KEY", json::array({json::array({"param.bin", 5})}));
    parts.table("TEST_NUMBER_KEY", json::array({json::array({18, " B "})}));
    parts.empty_table("TEST_EMPTY_KEY", 2);
    package_ = build(parts);
    folder_ = package_.parent_path();
  }
  // May be called after the object is parsed, since GetFWFile searches the folder at the time of
  // the call.
  void folder_file(const std::string& rel, const std::string& content) {
    testpkg::write_override(folder_, rel, as_bytes(content));
  }
  // Expected contents are generated from the pattern arguments, not read from the package, so they
  // must stay in step with full_package. An unknown name gives empty bytes.
  Bytes inner(const std::string& name) const {
    if (name == testpkg::kAppName) return testpkg::pattern(3000, 1);
    if (name == testpkg::kParamName) return testpkg::pattern(600, 3);
    return {};
  }

  fs::path package_;
  fs::path folder_;
};

TEST_F(PackageFilesTest, GetFWFileReadsTheInnerFileWhenTheFolderHasNone) {
  auto o = parsed(package_);
  EXPECT_EQ(o->GetFWFile("app.bin"), inner("app.bin"));
  // A name found in neither place gives empty bytes, not an error.
  EXPECT_EQ(o->GetFWFile("nothing.bin"), Bytes());
}

TEST_F(PackageFilesTest, GetFWFilePrefersAFolderFileOfTheNameInAnyCase) {
  // The file differs in case and lies one folder down, so a match needs both the recursive walk
  // and the comparison that ignores case.
  folder_file("sub/APP.BIN", "from the folder");
  auto o = parsed(package_);
  EXPECT_EQ(o->GetFWFile("app.bin"), to_bytes("from the folder"));
}

TEST_F(PackageFilesTest, GetFWFileTakesTheFirstFileOfTheWalk) {
  // A folder's own files come before those of its subfolders, so z/app.bin wins although "a" sorts
  // before "app.bin".
  folder_file("z/app.bin", "z own");
  folder_file("z/a/app.bin", "z deeper");
  auto o = parsed(package_);
  EXPECT_EQ(o->GetFWFile("app.bin"), to_bytes("z own"));
  // Written after the first read: the second read finds it, so the result of a walk is not kept
  // between calls.
  folder_file("app.bin", "top");
  EXPECT_EQ(o->GetFWFile("app.bin"), to_bytes("top"));
}

TEST_F(PackageFilesTest, GetFWFileMatchesTheNameAsAPattern) {
  folder_file("q/app.hex", "star");
  auto o = parsed(package_);
  struct Case {
    const char* name;
    const char* want;
  };
  for (const Case& c : {Case{"app.*", "star"}, Case{"?pp.hex", "star"}, Case{"[a]pp.hex", "star"},
                        Case{"[!b]pp.hex", "star"}})
    EXPECT_EQ(o->GetFWFile(c.name), to_bytes(c.want)) << c.name;
}

TEST_F(PackageFilesTest, GetFWFileWithAFolderPartReadsTheInnerFile) {
  // The same relative path exists in the folder, yet a name with a folder part is not looked up
  // there.
  folder_file("dir/x.bin", "folder x");
  auto o = parsed(package_);
  EXPECT_EQ(o->GetFWFile("dir/x.bin"), to_bytes("inner x"));
}

TEST_F(PackageFilesTest, AnEmptyFolderFileNeverTakesThePlaceOfTheInnerFile) {
  // The empty file is the first match. The search does not go on to sub/app.bin, which has
  // content, but falls back to the inner file.
  folder_file("app.bin", "");
  folder_file("sub/app.bin", "later");
  auto o = parsed(package_);
  EXPECT_EQ(o->GetFWFile("app.bin"), inner("app.bin"));
}

// Every file of the package's folder that the preparation takes, in place
// of an inner file or as an added SDFS member, is named to the operator once:
// one warning record and one message that the host shows as a line.
TEST_F(PackageFilesTest, EachFolderFileThatIsTakenIsNamedOnce) {
  struct Case {
    const char* what;
    const char* relative;
    Bytes data;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"a file found by name in a subfolder", "some/old/PARAM.BIN", Bytes(600, 'Z'),
       "param.bin: taken from some/old/PARAM.BIN beside the package"},
      {"a configuration item file in the folder", testpkg::kConfigDefaultName, testpkg::config_default_file(),
       "config.bin: taken from config.bin beside the package"},
      {"an SDFS member file in the folder", testpkg::kCfgMember, testpkg::pattern(37, 40),
       "eq.cfg: taken from eq.cfg beside the package"},
      {"a tone of a listed extension", "tones/ring.wav", testpkg::pattern(40, 8),
       "ring.wav: added from tones/ring.wav beside the package"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path pkg = build(testpkg::full_package(), "case" + std::to_string(++n));
    testpkg::write_override(pkg.parent_path(), c.relative, c.data);
    const std::size_t log_before = log_text().size();
    packkit::SinkCapture host;
    auto o = parsed(pkg);
    o->Prepare_FW_Build();
    o->GetFWFile(testpkg::kParamName);  // a second read of the same file
    // The warning record is the one that comes from the file reader itself.
    const std::string log = log_text().substr(log_before);
    int records = 0;
    for (std::size_t at = log.find(c.says); at != std::string::npos; at = log.find(c.says, at + 1))
      records += log.rfind("[package_files]", at) != std::string::npos &&
                 log.rfind("[package_files]", at) > log.rfind('\n', at);
    EXPECT_EQ(records, 1) << log;
    int shown = 0;
    for (const auto& m : host.messages()) shown += m.level == MSG_ERROR && m.text == c.says;
    EXPECT_EQ(shown, 1) << host.text();
    EXPECT_EQ(count_lines(host.text(), "beside the package"), 1) << host.text();
  }
}

TEST_F(PackageFilesTest, SearchTempFileListsEveryMatchInOrder) {
  folder_file("a.cfg", "1");
  folder_file("sub/B.CFG", "2");
  auto o = object(package_);
  std::vector<std::string> want = {(folder_ / "a.cfg").string(), (folder_ / "sub" / "B.CFG").string()};
  EXPECT_EQ(o->SearchTempFile({"*.cfg"}), want);
  // Both patterns match both files and repeats are kept, so 2 patterns times 2 files give 4
  // entries.
  EXPECT_EQ(o->SearchTempFile({"*.cfg", "*.CFG"}).size(), 4u);
  EXPECT_TRUE(o->SearchTempFile({"*.none"}).empty());
}

TEST_F(PackageFilesTest, GetTempDataPadsToTheUnit) {
  // 33 bytes in units of 32 round up to 64, which leaves 31 zero bytes at the end. The length
  // field keeps the 33 of the file, so a caller can still tell data from padding.
  Bytes data = testpkg::pattern(33, 9);
  testkit::write_bytes(dir_ / "f33.bin", data);
  testkit::write_bytes(dir_ / "empty.bin", {});
  auto o = object(package_);

  auto padded = o->GetTempData((dir_ / "f33.bin").string(), 32);
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->name, "f33.bin");
  EXPECT_EQ(padded->length, 33u);
  ASSERT_EQ(padded->data.size(), 64u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), padded->data.begin()));
  EXPECT_EQ(Bytes(padded->data.begin() + 33, padded->data.end()), Bytes(31, 0));

  auto exact = o->GetTempData((dir_ / "f33.bin").string(), 1);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->data, data);
  EXPECT_EQ(exact->length, 33u);

  // An empty file, a missing file and a folder all give no result instead of an error.
  EXPECT_FALSE(o->GetTempData((dir_ / "empty.bin").string(), 32));
  EXPECT_FALSE(o->GetTempData((dir_ / "missing.bin").string(), 32));
  EXPECT_FALSE(o->GetTempData(dir_.path().string(), 32));
}

TEST_F(PackageFilesTest, GetFileParaReadsTheFileThatTheRowNames) {
  auto o = parsed(package_);
  FileParaResult r = o->GetFilePara("TEST_FILE_KEY");
  ASSERT_TRUE(r.data);
  EXPECT_EQ(*r.data, inner("param.bin"));
  ASSERT_TRUE(r.row);
  // The row comes back with the data, so the caller can read its other columns without a second
  // lookup.
  EXPECT_EQ(std::get<long long>((*r.row)[1]), 5);

  FileParaResult number = o->GetFilePara("TEST_NUMBER_KEY");  // first column not text: nothing read
  EXPECT_FALSE(number.data);
  ASSERT_TRUE(number.row);
  EXPECT_EQ(std::get<long long>((*number.row)[0]), 18);
}

TEST_F(PackageFilesTest, GetFileParaOfAnEmptyTableGivesNothingAndOneDebugLine) {
  auto o = parsed(package_);
  FileParaResult r = o->GetFilePara("TEST_EMPTY_KEY");
  EXPECT_FALSE(r.data);
  EXPECT_FALSE(r.row);
  EXPECT_EQ(count_lines(log_text(), "No item found in firmware with key 'TEST_EMPTY_KEY'"), 1);
  // A table without rows is a normal result, but a table that does not exist is an error.
  EXPECT_THROW(o->GetFilePara("NO_SUCH_TABLE"), Error);
}

TEST_F(PackageFilesTest, ReadResultsAreCopiesThatLaterReadsLeaveAlone) {
  auto o = parsed(package_);
  Bytes app = o->GetFile("app.bin");
  // The second read puts 600 bytes through the buffer that the first one used. Were app a view of
  // it, its start would now hold param.bin.
  Bytes param = o->GetFile("param.bin");
  EXPECT_EQ(app, inner("app.bin"));
  EXPECT_EQ(param, inner("param.bin"));
  // A numeric cell names no file and gives no value, which differs from the empty bytes of a
  // missing file.
  EXPECT_EQ(o->GetFile(CellValue{42LL}), std::nullopt);
  EXPECT_EQ(o->GetFile(CellValue{std::string("param.bin")}), inner("param.bin"));
}

TEST_F(PackageFilesTest, ReadsWithoutTheBufferFailWithAClearError) {
  // Before ParseFW and after the close there is no buffer to read through.
  auto o = object(package_);
  // Library and package are both loaded here, so the failures below come from the missing buffer
  // alone.
  o->InitMaker(packkit::tomewell_path());
  o->LoadFW(package_.string());
  EXPECT_THAT(error_of([&] { o->GetFile("app.bin"); }), HasSubstr("app.bin: the package is not parsed"));
  // The error names param.bin, so the row was already read: tables do not need the buffer, only
  // the file does.
  EXPECT_THAT(error_of([&] { o->GetFilePara("TEST_FILE_KEY"); }), HasSubstr("param.bin"));
  EXPECT_THAT(error_of([&] { o->GetFWFile("app.bin"); }), HasSubstr("ParseFW first"));
  o->ParseFW();
  EXPECT_EQ(o->GetFile("app.bin").size(), 3000u);
  o->close();
  EXPECT_THAT(error_of([&] { o->GetFile("app.bin"); }), HasSubstr("the object is closed"));
}

// The file table's length decides only how an inner file is read: a table
// that is short, long, silent or unreadable still gives the whole file.
class ListedLengthObject : public BaseImgcraft {
 public:
  using BaseImgcraft::BaseImgcraft;
  // With the default fields this returns the base's result, so ParseFW behaves as usual. Once they
  // are set, fails wins over listed, and listed wins over delta.
  long long FWBinFileSize(const std::optional<std::string>& fname, long long align = 0) override {
    const long long n = BaseImgcraft::FWBinFileSize(fname, align);
    if (fails) throw Error("FileLength is not a number", "ValueError");
    return listed ? *listed : n + delta;
  }
  long long delta = 0;
  // No value means the table's own length plus delta; a value of 0 is a length in its own right.
  std::optional<long long> listed;
  bool fails = false;
};

TEST_F(PackageFilesTest, AnInnerFileReadsWholeWhateverTheFileTableSays) {
  struct Case {
    const char* what;
    long long delta;
    std::optional<long long> listed;
    bool fails;
  };
  const Case cases[] = {
      {"the table's own length", 0, std::nullopt, false},
      {"one byte short", -1, std::nullopt, false},
      {"half the file", -1500, std::nullopt, false},
      {"one byte long", 1, std::nullopt, false},
      {"far too long", 100000, std::nullopt, false},
      {"no row", 0, 0, false},
      {"the buffer's size", 0, static_cast<long long>(CN_PAKET_SIZE), false},
      {"beyond the buffer", 0, static_cast<long long>(CN_PAKET_SIZE) + 1, false},
      {"a negative length", 0, -5, false},
      {"an unreadable table", 0, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListedLengthObject o(package_.string(), 0, *log_);
    o.InitMaker(packkit::tomewell_path());
    o.ParseFW();
    // Set after ParseFW, so that parsing itself still works with the real lengths.
    o.delta = c.delta;
    o.listed = c.listed;
    o.fails = c.fails;
    EXPECT_EQ(o.GetFile("app.bin"), inner("app.bin"));
    EXPECT_EQ(o.GetFile("param.bin"), inner("param.bin"));
    EXPECT_EQ(o.GetFile("missing.bin"), Bytes());
  }
}

// The limit is inclusive: a file of exactly CN_PAKET_SIZE bytes reads whole, and one byte more is
// refused instead of being cut off.
TEST_F(ImgcraftTest, AnInnerFileLargerThanTheBufferIsRefusedByName) {
  PackageParts parts = testpkg::full_package();
  parts.inner_file("full.bin", Bytes(CN_PAKET_SIZE, 0xA5));
  Bytes big(CN_PAKET_SIZE + 1, 0x5A);
  parts.inner_file("big.bin", big);
  auto o = parsed(build(parts));
  EXPECT_EQ(o->GetFile("full.bin").size(), CN_PAKET_SIZE);
  EXPECT_THAT(error_of([&] { o->GetFile("big.bin"); }),
              HasSubstr("the inner file big.bin is larger than the 16777216-byte file buffer"));
  // No folder file takes its place, so GetFWFile falls back to the inner file and meets the same
  // limit.
  EXPECT_THROW(o->GetFWFile("big.bin"), Error);

  // A file table that calls the file small does not let it through.
  ListedLengthObject lying(build(parts, "lying").string(), 0, *log_);
  lying.InitMaker(packkit::tomewell_path());
  lying.ParseFW();
  lying.listed = 10;
  EXPECT_THAT(error_of([&] { lying.GetFile("big.bin"); }),
              HasSubstr("the inner file big.bin is larger than the 16777216-byte file buffer"));
  // The listed 10 bytes apply to this file too, yet it still reads to its full size.
  EXPECT_EQ(lying.GetFile("full.bin"), Bytes(CN_PAKET_SIZE, 0xA5));
}

}  // namespace
}  // namespace vrdl::imgtest

// vrdl-pack as a program: build, list and extract, and the manifest errors
// (a failing build names the field and writes nothing).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "packkit/packkit.h"
#include "testkit/bytes.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"

namespace vrdl {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

using vrdl::testkit::pattern;

// The outer package mixes the manifest's forms on purpose: a table given as bare rows, a table
// given as an object, a file under its own name, a file renamed, and a package inside a package.
TEST(VrdlPack, ListShowsTablesAndFilesWithTheirLengths) {
  testkit::TempDir dir;
  // The inner package must exist on disk first: the outer manifest names inner/inner.pkg by path,
  // and the map of contents handed to build_package below does not supply it.
  packkit::build_package(dir / "inner", json::parse(R"({"tables": {"CHIP_NAME": [["INNER"]]}})"), {},
                         "inner.pkg");
  // EMPTY states its column count because there is no row to take a width from.
  fs::path pkg = packkit::build_package(dir.path(), json::parse(R"({
        "label": "demo",
        "tables": {"CHIP_NAME": [["KMV4410"]], "PAIRS": [[1, "a"], [2, "b"]],
                   "EMPTY": {"columns": 3, "rows": []}},
        "files": [{"path": "bin/app.bin"}, {"path": "cfg.txt", "name": "config.txt", "label": "CFG"},
                  {"path": "inner/inner.pkg"}]})"),
                                        {{"bin/app.bin", pattern(3000)}, {"cfg.txt", to_bytes("k=v\n")}});

  auto r = packkit::run_vrdl_pack({"list", pkg.string()}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The nested package's length is measured rather than written down as a number, so the test does
  // not depend on how large an image the builder makes.
  auto inner_size = fs::file_size(dir / "inner/inner.pkg");
  EXPECT_THAT(r.out, HasSubstr("label\tdemo\nformat\t1\n"));
  EXPECT_THAT(r.out, HasSubstr("table\tCHIP_NAME\t1\n"));
  EXPECT_THAT(r.out, HasSubstr("table\tPAIRS\t2\n"));
  EXPECT_THAT(r.out, HasSubstr("table\tEMPTY\t0\n"));
  // FileTable is not in the manifest; vrdl-pack generates it with one row per inner file, so three
  // entries under "files" give 3.
  EXPECT_THAT(r.out, HasSubstr("table\tFileTable\t3\n"));
  // One substring spans all three lines, so it checks their order too and that nothing stands
  // between them. bin/app.bin is listed without its folder, cfg.txt under its given name, and
  // "k=v\n" counts as 4 bytes.
  EXPECT_THAT(r.out, HasSubstr("file\tapp.bin\t3000\nfile\tconfig.txt\t4\nfile\tinner.pkg\t" +
                               std::to_string(inner_size) + "\n"));
}

TEST(VrdlPack, ExtractGivesTheFileBackAndRefusesUnknownNames) {
  testkit::TempDir dir;
  packkit::build_package(dir / "inner", json::parse(R"({"tables": {"CHIP_NAME": [["INNER"]]}})"), {},
                         "inner.pkg");
  Bytes app = pattern(200000);
  fs::path pkg = packkit::build_package(
      dir.path(),
      json::parse(R"({"files": [{"path": "app.bin"}, {"path": "inner/inner.pkg"}, {"path": "empty.bin"}]})"),
      {{"app.bin", app}, {"empty.bin", {}}});

  // The output name is relative, so the file lands in the working folder passed as the second
  // argument, which is where the comparison looks for it.
  auto r = packkit::run_vrdl_pack({"extract", pkg.string(), "app.bin", "out.bin"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_bytes(dir / "out.bin"), app);
  r = packkit::run_vrdl_pack({"extract", pkg.string(), "inner.pkg", "inner-out.pkg"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_bytes(dir / "inner-out.pkg"), testkit::read_bytes(dir / "inner/inner.pkg"));
  // An inner file of no bytes must still produce an output file: fs::file_size throws when the
  // file is absent, so the check below covers both its existence and its length.
  r = packkit::run_vrdl_pack({"extract", pkg.string(), "empty.bin", "empty-out.bin"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fs::file_size(dir / "empty-out.bin"), 0u);

  // A refused extraction must not leave an empty output behind, hence the check for nope-out.bin
  // after the message.
  r = packkit::run_vrdl_pack({"extract", pkg.string(), "nope.bin", "nope-out.bin"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("no inner file nope.bin"));
  EXPECT_FALSE(fs::exists(dir / "nope-out.bin"));

  // out.bin exists and is readable, as it was extracted above, so this refusal can only come from
  // its content.
  r = packkit::run_vrdl_pack({"list", (dir / "out.bin").string()}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("not a package file"));
  // An unknown command word ends with status 2, apart from the 1 of a known command that failed.
  r = packkit::run_vrdl_pack({"frobnicate"}, dir.path());
  EXPECT_EQ(r.status, 2);
}

// Every bad manifest fails with a message naming the field, and leaves the
// output as it was and no temporary file behind.
TEST(VrdlPack, ManifestErrorsNameTheFieldAndWriteNothing) {
  // The message is matched as a substring. The symbolic link cases stop before the link's target,
  // because that path lies in a temporary folder whose name the test cannot fix.
  struct Case {
    const char* what;
    std::string manifest;
    const char* message;
  };
  // Indexes in the messages count from 0, so tables["K"][1] is the second row.
  // "sub/../../secret.bin" enters sub, steps back and then climbs once more, so it leaves the
  // folder although it starts inside. 18446744073709551615 is 2^64 - 1, which fits an unsigned
  // 64-bit integer but not a signed one. "k" and "K" clash because SQLite compares table names
  // without case.
  const Case cases[] = {
      {"parent path", R"({"files": [{"path": "../secret.bin"}]})",
       R"(files[0].path: "../secret.bin" leaves the manifest's folder)"},
      {"inner parent path", R"({"files": [{"path": "sub/../../secret.bin"}]})",
       R"(files[0].path: "sub/../../secret.bin" leaves the manifest's folder ("..")"},
      {"absolute path", R"({"files": [{"path": "/etc/hostname"}]})",
       R"(files[0].path: "/etc/hostname" leaves the manifest's folder (absolute paths are refused))"},
      {"blob file outside", R"({"tables": {"K": [[{"blob_file": "../secret.bin"}]]}})",
       R"(tables["K"][0][0].blob_file: "../secret.bin" leaves the manifest's folder)"},
      {"link out of the folder", R"({"files": [{"path": "link.bin"}]})",
       R"(files[0].path: "link.bin" leaves the manifest's folder (through a symbolic link to )"},
      {"folder linked out", R"({"files": [{"path": "linked/secret.bin"}]})",
       R"(files[0].path: "linked/secret.bin" leaves the manifest's folder (through a symbolic link to )"},
      {"blob file linked out", R"({"tables": {"K": [[{"blob_file": "link.bin"}]]}})",
       R"(tables["K"][0][0].blob_file: "link.bin" leaves the manifest's folder (through a symbolic link)"},
      {"missing file", R"({"files": [{"path": "nope.bin"}]})", "files[0].path: ./nope.bin: no such file"},
      {"a FIFO", R"({"files": [{"path": "pipe"}]})", "files[0].path: ./pipe is a FIFO, not a regular file"},
      {"a FIFO as a blob", R"({"tables": {"K": [[{"blob_file": "pipe"}]]}})",
       R"(tables["K"][0][0].blob_file: ./pipe is a FIFO, not a regular file)"},
      {"inner file above 16 MiB", R"({"files": [{"path": "huge.bin"}]})",
       "files[0].path: ./huge.bin is 16777217 bytes; an inner file holds at most 16777216 bytes (16 MiB)"},
      {"same name twice", R"({"files": [{"path": "a.bin"}, {"path": "b.bin", "name": "a.bin"}]})",
       R"(files[1].name: "a.bin" names an inner file twice)"},
      {"ragged rows", R"({"tables": {"K": [[1, 2], [3]]}})",
       R"(tables["K"][1]: has 1 cells, the table has 2 columns)"},
      {"integer too wide", R"({"tables": {"K": [[1, 99999999999999999999999]]}})",
       R"(tables["K"][0][1]: integer 99999999999999999999999 above the 64-bit signed range)"},
      {"negative integer too wide", R"({"tables": {"K": [[-99999999999999999999999]]}})",
       R"(tables["K"][0][0]: integer -99999999999999999999999 below the 64-bit signed range)"},
      {"integer of 64 bits unsigned", R"({"tables": {"K": [[18446744073709551615]]}})",
       R"(tables["K"][0][0]: integer 18446744073709551615 above the 64-bit signed range)"},
      {"boolean cell", R"({"tables": {"K": [[true]]}})",
       R"(tables["K"][0][0]: true/false is not a cell value)"},
      {"list cell", R"({"tables": {"K": [[[1]]]}})", R"(tables["K"][0][0]: a cell is an integer)"},
      {"odd hex", R"({"tables": {"K": [[{"blob_hex": "abc"}]]}})",
       R"(tables["K"][0][0].blob_hex: needs an even number of hex digits)"},
      {"bad hex", R"({"tables": {"K": [[{"blob_hex": "zz"}]]}})",
       R"(tables["K"][0][0].blob_hex: "z" is not a hex)"},
      {"FileTable given", R"({"tables": {"FileTable": [[1]]}})",
       R"(tables["FileTable"]: FileTable is generated)"},
      {"columns not a count", R"({"tables": {"K": {"columns": 0, "rows": []}}})",
       R"(tables["K"].columns: must be a whole number of 1 or more)"},
      {"same table by case", R"({"tables": {"k": [[1]], "K": [[1]]}})", R"(already exists)"},
      {"unknown field", R"({"files": [{"path": "a.bin", "lable": "x"}]})", "files[0].lable: unknown field"},
      {"unknown top field", R"({"table": {}})", "table: unknown field"},
      {"not JSON", R"({"tables": )", "not valid JSON"},
      {"image too big", R"({"tables": {"K": [[{"blob_file": "big1.bin"}], [{"blob_file": "big2.bin"}]]}})",
       "above the 1048576-byte limit"},
  };
  // The links need a target that really exists; with a dangling one the build could fail for a
  // missing file instead of for leaving the folder.
  testkit::TempDir outside;
  testkit::write_text(outside / "secret.bin", "secret-host-data");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh folder, so nothing left by one build can change the entry count of
    // the next.
    testkit::TempDir dir;
    fs::create_symlink(outside / "secret.bin", dir / "link.bin");
    fs::create_directory_symlink(outside.path(), dir / "linked");
    testkit::write_bytes(dir / "a.bin", pattern(10));
    testkit::write_bytes(dir / "b.bin", pattern(10));
    // Each blob alone is below the 1048576-byte limit, but two of 600000 bytes make 1200000, so
    // only their sum can cause the refusal.
    testkit::write_bytes(dir / "big1.bin", pattern(600000));
    testkit::write_bytes(dir / "big2.bin", pattern(600000));
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    testkit::write_text(dir / "huge.bin", "");
    // (16 << 20) + 1 is 16777217, one byte above the limit. Resizing an existing empty file gives
    // it that length without writing the bytes, which is why it is created first.
    fs::resize_file(dir / "huge.bin", (16u << 20) + 1);
    testkit::write_text(dir / "manifest.json", c.manifest);
    // An output that already has content shows whether a failing build truncated or replaced it; a
    // missing one would only show whether it was created.
    testkit::write_text(dir / "fw.pkg", "old content");
    // The count is taken after the last setup step and covers this folder's ten direct entries. A
    // temporary file left beside the output would make it eleven.
    auto before = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
    auto r = packkit::run_vrdl_pack({"build", "manifest.json", "fw.pkg"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // The prefix is checked on its own because the messages in the table begin at the field.
    EXPECT_THAT(r.err, HasSubstr("manifest manifest.json: "));
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(testkit::read_text(dir / "fw.pkg"), "old content");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), before);
  }
}

// A manifest that is not a regular file is named by its kind; a FIFO is
// never opened (the build would wait for a writer).
TEST(VrdlPack, AManifestThatIsNotARegularFileIsNamedByItsKind) {
  testkit::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.json");
  // Both names are passed relative, so the expected text holds the name twice, as in "manifest
  // pipe.json: pipe.json is a FIFO, not a regular file".
  for (const auto& [name, kind] :
       {std::pair{"pipe.json", "a FIFO"}, std::pair{"folder.json", "a directory"}}) {
    SCOPED_TRACE(name);
    auto r = packkit::run_vrdl_pack({"build", name, "fw.pkg"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(std::string("manifest ") + name + ": " + name + " is " + kind +
                                 ", not a regular file"));
    EXPECT_FALSE(fs::exists(dir / "fw.pkg"));
  }
}

// A symbolic link that stays inside the manifest's folder is packed as the
// file it leads to.
TEST(VrdlPack, ALinkInsideTheManifestsFolderIsPacked) {
  testkit::TempDir dir;
  fs::create_directories(dir / "bin");
  testkit::write_bytes(dir / "bin" / "app.bin", pattern(300));
  // A relative link target is resolved from the folder that holds the link, so this one leads to
  // bin/app.bin under the same manifest folder.
  fs::create_symlink("bin/app.bin", dir / "app-link.bin");
  // The explicit name lets the extraction below ask for app.bin rather than for the link's own
  // name.
  testkit::write_text(dir / "manifest.json", R"({"files": [{"path": "app-link.bin", "name": "app.bin"}]})");
  auto r = packkit::run_vrdl_pack({"build", "manifest.json", "fw.pkg"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = packkit::run_vrdl_pack({"extract", "fw.pkg", "app.bin", "out.bin"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // Comparing with the bytes written to bin/app.bin shows that the target's content was packed and
  // not the link itself.
  EXPECT_EQ(testkit::read_bytes(dir / "out.bin"), pattern(300));
}

// A vrdl-pack whose parent holds SIGINT (and one is already waiting) ends
// its build with the mask it started with: the signal stays held, and the
// build ends as the success it is instead of by that signal.
TEST(VrdlPack, ABuildLeavesHeldTheSignalsThatItsParentHeld) {
  testkit::TempDir dir;
  // This first build serves to put manifest.json and app.bin in the folder; the build under test
  // reuses them and writes again.pkg.
  packkit::build_package(dir.path(), json::parse(R"({"files": [{"path": "app.bin"}]})"),
                         {{"app.bin", pattern(1000)}});
  testkit::ProcessOptions options;
  options.cwd = dir.path();
  // A blocked signal mask and pending signals both survive exec. If the build unblocked SIGINT on
  // its way out, the waiting one would arrive at once and its default action would end the
  // process.
  options.held_signals = {SIGINT};  // held, and one pending across exec
  testkit::Process p({packkit::bin_path("vrdl-pack"), "build", "manifest.json", "again.pkg"}, options);
  const int status = p.finish(300);
  // A status from kKilledBy upwards stands for a death by signal, with the signal number added to
  // it, so it is told apart from an ordinary exit status first.
  ASSERT_LT(status, testkit::kKilledBy) << "ended by signal " << status - testkit::kKilledBy << "\n"
                                        << p.out();
  EXPECT_EQ(status, 0) << p.out();
  EXPECT_TRUE(fs::exists(dir / "again.pkg"));
}

}  // namespace
}  // namespace vrdl

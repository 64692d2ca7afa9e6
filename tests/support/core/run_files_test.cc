// The run's files: an output is refused over an input or another output of
// the run by any name that leads to the same file, also before either
// exists; dump files of one role may repeat; what is not a regular file is
// named by its kind.
#include "core/run_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/error.h"
#include "testkit/bytes.h"
#include "testkit/tempdir.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class RunFilesTest : public ::testing::Test {
 protected:
  RunFilesTest() {
    testkit::write_text(dir_ / "fw.pkg", "package");
    fs::create_directory(dir_ / "sub");
  }
  // What `register_it` throws, or "" when it does not.
  static std::string refusal(const std::function<void()>& register_it) {
    try {
      register_it();
    } catch (const Error& e) {
      return std::string(e.what()) + " [" + e.kind() + "]";
    }
    return "";
  }
  testkit::TempDir dir_;
};

TEST_F(RunFilesTest, AnOutputThatIsAnInputByAnyNameIsRefusedNamingBoth) {
  fs::create_symlink(dir_ / "fw.pkg", dir_ / "link.ota");
  fs::create_hard_link(dir_ / "fw.pkg", dir_ / "hard.ota");
  fs::create_symlink("fw.pkg", dir_ / "sub-link");
  for (const fs::path& same : {dir_ / "fw.pkg", dir_ / "sub" / ".." / "fw.pkg", dir_ / "link.ota",
                               dir_ / "hard.ota", dir_ / "sub-link"}) {
    SCOPED_TRACE(same.string());
    RunFiles run;
    run.add_input("package", dir_ / "fw.pkg");
    EXPECT_EQ(refusal([&] { run.add_output("output file", same); }),
              same.string() + ": the output file is the package " + (dir_ / "fw.pkg").string() +
                  "; refusing to overwrite it [ValueError]");
    // Nothing was registered: the same refusal again.
    EXPECT_THAT(refusal([&] { run.check_write("output file", same); }), HasSubstr("is the package"));
  }
  RunFiles run;
  run.add_input("package", dir_ / "fw.pkg");
  EXPECT_EQ(refusal([&] { run.add_output("output file", dir_ / "new.ota"); }), "");
  EXPECT_EQ(testkit::read_text(dir_ / "fw.pkg"), "package");
  // Registered the other way round (the log first, as a run checks it before
  // anything else), the refusal is the same.
  RunFiles log_first;
  log_first.add_output("log file", dir_ / "hard.ota");
  EXPECT_EQ(refusal([&] { log_first.add_input("package", dir_ / "fw.pkg"); }),
            (dir_ / "hard.ota").string() + ": the log file is the package " + (dir_ / "fw.pkg").string() +
                "; refusing to overwrite it [ValueError]");
}

TEST_F(RunFilesTest, TwoOutputsOfTheRunThatAreOneFileAreRefusedAlsoBeforeItExists) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir)> make;  // files made before the outputs are registered
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {"one new name", [](const fs::path&) {}, "x.log", "x.log"},
      {"one new name, spelled two ways", [](const fs::path&) {}, "x.log", "sub/../x.log"},
      {"a link to a file yet to be made", [](const fs::path& d) { fs::create_symlink("x.log", d / "to-x"); },
       "x.log", "to-x"},
      {"an existing file and its hard link",
       [](const fs::path& d) {
         testkit::write_text(d / "x.log", "records");
         fs::create_hard_link(d / "x.log", d / "x2");
       },
       "x.log", "x2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir dir;
    fs::create_directory(dir / "sub");
    c.make(dir.path());
    const fs::path first = dir / c.first;
    const fs::path second = dir / c.second;
    RunFiles run;
    run.add_output("log file", first);
    EXPECT_EQ(refusal([&] { run.add_output("dump file", second, RunFiles::Repeat::allowed); }),
              second.string() + ": the dump file is also the log file " + first.string() +
                  "; refusing to write both [ValueError]");
    // Two dumps over one file are the script's own choice; the log stays refused.
    RunFiles dumps;
    dumps.add_output("dump file", first, RunFiles::Repeat::allowed);
    EXPECT_EQ(refusal([&] { dumps.add_output("dump file", second, RunFiles::Repeat::allowed); }), "");
    EXPECT_THAT(refusal([&] { dumps.add_output("log file", first); }), HasSubstr("is also the dump file"));
  }
}

TEST_F(RunFilesTest, AnOutputNamedAgainUnderItsRoleIsTheSameOutput) {
  RunFiles run;
  run.add_input("package", dir_ / "fw.pkg");
  run.add_output("output file", dir_ / "fw.ota");
  EXPECT_EQ(refusal([&] { run.add_output("output file", dir_ / "fw.ota"); }), "");
  EXPECT_EQ(refusal([&] { run.check_write("output file", dir_ / "fw.ota"); }), "");
  EXPECT_THAT(refusal([&] { run.add_output("output file", dir_ / "sub" / ".." / "fw.ota"); }),
              HasSubstr("is also the output file"));
}

// A file that comes to stand at an output's name during the run (made by
// someone else as a link to an input) is seen when the output is written.
TEST_F(RunFilesTest, TheWriteChecksTheFileThatStandsThereNow) {
  RunFiles run;
  run.add_input("data file", dir_ / "fw.pkg");
  run.add_output("dump file", dir_ / "later.bin", RunFiles::Repeat::allowed);
  fs::create_hard_link(dir_ / "fw.pkg", dir_ / "later.bin");
  EXPECT_THAT(refusal([&] { run.check_write("dump file", dir_ / "later.bin", RunFiles::Repeat::allowed); }),
              HasSubstr("later.bin: the dump file is the data file"));
}

TEST_F(RunFilesTest, AnOutputThatIsNotARegularFileIsNamedByItsKind) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("sub", dir_ / "to-sub");
  const std::pair<const char*, const char*> cases[] = {
      {"sub", "sub is a directory, not a regular file"},
      {"fifo", "fifo is a FIFO, not a regular file"},
      {"to-sub", "to-sub (through its link to "},
  };
  for (const auto& [name, says] : cases) {
    SCOPED_TRACE(name);
    RunFiles run;
    const std::string why = refusal([&] { run.add_output("log file", dir_ / name); });
    EXPECT_THAT(why, HasSubstr(says));
    EXPECT_THAT(why, HasSubstr("[IOError]"));
  }
}

}  // namespace
}  // namespace vrdl

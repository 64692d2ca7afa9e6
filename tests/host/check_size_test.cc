// vrdl check-size end to end: the program's exit status and printed status
// lines for packages that fit, exceed, or cannot be prepared.
#include <gtest/gtest.h>

#include <string>

#include "host/default_errors.h"
#include "packkit/packkit.h"
#include "testkit/tempdir.h"
#include "testpkg/sdfs_parts.h"
#include "testpkg/testpkg.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;

packkit::RunResult run_vrdl(const std::vector<std::string>& args, const fs::path& cwd) {
  // vrdl-pack's runner, pointed at the vrdl program.
  return packkit::run_program(packkit::bin_path("vrdl"), args, cwd);
}

// Looks the exit code up by its text, so the tests follow the table. A text the table lacks gives
// -1, not a 0 that would read as success.
int code_of(const std::string& text) { return default_error_table().get(text, -1); }

// Covers an absent package, a file that is no package and an absent script library. The last case
// names the absent package as well, yet the library's message must still appear.
TEST(CheckSizeCommand, PackagesThatCannotBePreparedNeverExitZero) {
  testkit::TempDir dir;
  testkit::write_text(dir / "junk.pkg", "not a package");
  struct Case {
    std::vector<std::string> args;
    std::string shown;
  };
  const std::string missing = (dir / "absent.pkg").string();
  const std::string junk = (dir / "junk.pkg").string();
  const std::string no_lib = (dir / "libNone.so").string();
  for (const Case& c : std::vector<Case>{
           {{"check-size", missing}, "Firmware (" + missing + ") not exsit!"},
           {{"check-size", junk, "--log", (dir / "check.log").string()}, "Read firmware"},
           {{"check-size", missing, "--script-lib", no_lib}, "Library " + no_lib + " not exsit!"}}) {
    const packkit::RunResult r = run_vrdl(c.args, dir.path());
    EXPECT_EQ(r.status, code_of("OPERATION FAIL")) << c.args[1] << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.shown), std::string::npos) << r.out << r.err;
  }
  // Only the junk case passes --log, so this checks that its message reached the log file as well
  // as the console.
  EXPECT_NE(testkit::read_text(dir / "check.log").find("Read firmware"), std::string::npos);
}

// Only the parameter file's size varies. 600 bytes fit the partition of 4096; 4196 exceed it by
// 4196 - 4096 = 100, the number the message must show.
TEST(CheckSizeCommand, FittingAndExceedingPackages) {
  testkit::TempDir dir;
  struct Case {
    std::size_t param_size;  // the parameter partition holds 4096 bytes
    int status;
    std::string shown;
  };
  for (const Case& c : std::vector<Case>{{600, 0, "Still available for "},
                                         {4196, code_of("FW TOO BIG"), "Exceed 100 Bytes in param.bin"}}) {
    testpkg::PackageParts parts = testpkg::full_package();
    // Takes the place of the 600-byte pattern under the same name; the rest of the full package
    // stays as it is, so this file alone decides the result.
    parts.inner_file(testpkg::kParamName, testpkg::param_file(c.param_size));
    // A folder for each size keeps the two builds apart, since both write fw.pkg and a .src
    // subfolder.
    const fs::path folder = dir / std::to_string(c.param_size);
    fs::create_directories(folder);
    const fs::path pkg = testpkg::build_package(folder, parts);
    const packkit::RunResult r =
        run_vrdl({"check-size", pkg.string(), "--script-lib", packkit::tomewell_path()}, dir.path());
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace vrdl

// vrdl check-size end to end: the program's exit status and printed status
// lines for packages that fit, exceed, or cannot be prepared.
#include <gtest/gtest.h>

#include <string>

#include "host/error_table.h"
#include "packkit/packkit.h"
#include "testkit/tempdir.h"
#include "testpkg/testpkg.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;

packkit::RunResult run_vrdl(const std::vector<std::string>& args, const fs::path& cwd) {
  // vrdl-pack's runner, pointed at the vrdl program.
  return packkit::run_program(packkit::bin_path("vrdl"), args, cwd);
}

int code_of(const std::string& text) { return default_error_table().get(text, -1); }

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
  EXPECT_NE(testkit::read_text(dir / "check.log").find("Read firmware"), std::string::npos);
}

}  // namespace
}  // namespace vrdl

// vrdl ota end to end: the program, its default firmware-script library
// beside it, its exit status and its error line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "ota_package.h"
#include "ota_reader.h"
#include "testkit/tempdir.h"
#include "testkit/process.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ::testing::HasSubstr;

struct Outcome {
  int status;
  std::string output;  // standard output and standard error
};

// Runs build/bin/vrdl with `args` (each quoted), in the test's folder.
Outcome vrdl(const testkit::TempDir& dir, const std::string& args) {
  const testkit::RunResult r = testkit::run_shell("'" VRDL_BIN_DIR "/vrdl' " + args, dir.path());
  return {r.status, r.out};
}

TEST(HostOtaTest, WritesTheOtaFileAndExitsZero) {
  testkit::TempDir dir;
  const fs::path pkg = testpkg::build_package(dir / "pkg", otatest::golden_parts());
  const Outcome r = vrdl(dir, "ota pkg/fw.pkg fw.ota --log ota.log");
  ASSERT_EQ(r.status, 0) << r.output;
  const auto f = otatest::read_ota(testkit::read_bytes(dir / "fw.ota"));
  ASSERT_EQ(f.members.size(), 5u);
  EXPECT_EQ(std::string(f.data[4].begin(), f.data[4].end()), otatest::kGoldenXml);
  EXPECT_EQ(f.data[0], otatest::extract(pkg, otatest::kVrdlFile));
  EXPECT_TRUE(fs::exists(dir / "ota.log"));
}

TEST(HostOtaTest, AFailedBuildExitsOneWithItsReason) {
  testkit::TempDir dir;
  testpkg::PackageParts p = otatest::golden_parts();
  p.table("OTA_BIN_OUTPUT", json::array({json::array({"NO"})}));
  testpkg::build_package(dir / "off", p);
  struct Case {
    const char* args;
    const char* says;
  } cases[] = {
      {"ota off/fw.pkg fw.ota", "ota FAILED: the package does not allow OTA file output"},
      {"ota absent.pkg fw.ota", "ota FAILED: Firmware ("},
      {"ota off/fw.pkg fw.ota --script-lib nolib.so", "ota FAILED: Library nolib.so not exsit!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = vrdl(dir, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.output, HasSubstr(c.says));
    EXPECT_FALSE(fs::exists(dir / "fw.ota"));
  }
  // A usage error is CLI11's, not a build.
  EXPECT_NE(vrdl(dir, "ota off/fw.pkg").status, 0);
}

}  // namespace
}  // namespace vrdl

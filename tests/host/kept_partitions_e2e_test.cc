// Kept data stays kept, end to end: vrdl check-size and vrdl upgrade (against
// vrdl-devsim on a pseudo-terminal, its storage filled beforehand) on
// packages whose product script writes a file too big for its partition,
// erases a partition that overlaps a kept one, or erases the whole storage
// while the factory data is kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "devsim/process.h"
#include "package_fixture.h"
#include "packkit/packkit.h"
#include "testkit/tempdir.h"
#include "testpkg/config_items.h"
#include "testpkg/testpkg.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;
using hosttest::bin;
using testpkg::PackageParts;

// Each file at its partition, then the history cleared as the items ask.
const char* kScript =
    "vrdl_switch\nrenew_flash_id 0\nsinit\nswrite 0x4000 0 param.bin\nswrite 0x5000 0 app.bin\n"
    "swrite 0x25000 0 sdfs.bin\nclear_history\nverify_fw\ndisconnect\n";

const std::string kOversize =
    "swrite: param.bin (262144 bytes) does not fit partition fw0_param (4096 bytes, 0x4000..0x4fff): 258048 "
    "bytes "
    "too many";
const std::string kOverFactory =
    "line 7: clear_history: the erase of 0x36000..0x37fff for partition nvram_user (0x36000..0x37fff) meets "
    "partition nvram_factory_rw (0x35000..0x36fff), which this run keeps (KEEP_FACTORY_DATA)";
const std::string kWholeErase =
    "ERASE_ENTIRE_STORAGE: the whole storage is erased, and with it partition nvram_factory_rw "
    "(0x35000..0x36fff), "
    "although the package keeps factory data (KEEP_FACTORY_DATA)";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

int count_lines(const std::string& text, const std::string& line) {
  const auto all = lines_of(text);
  return static_cast<int>(std::count(all.begin(), all.end(), line));
}

struct KeptCase {
  const char* what;
  bool oversize_param, user_over_factory, erase_entire;
  int check_size_status;
  std::vector<std::string> check_size_says;  // after the library's LoadFW lines
  int upgrade_status;
  std::vector<std::string> upgrade_says;  // a failed upgrade's lines after the LoadFW lines
};

class KeptPartitionsE2E : public hosttest::PackageFolderTest {
 protected:
  fs::path package(const KeptCase& c) {
    return build([&](PackageParts& p) {
      p.inner_file(testpkg::kProductScriptName, to_bytes(kScript));
      testpkg::set_storage_items(p, true, false, c.erase_entire);
      if (c.oversize_param) p.inner_file(testpkg::kParamName, testpkg::pattern(0x40000, 3));
      if (c.user_over_factory) testpkg::put_user_over_factory(p);
    });
  }

  packkit::RunResult run(std::vector<std::string> args) {
    args.insert(args.end(), {"--script-lib", bin("libTomewell.so"), "--log", (dir_ / "run.log").string()});
    return packkit::run_program(bin("vrdl"), args, dir_.path());
  }
};

const std::vector<KeptCase> kCases = {
    {"a plain file 64 times its partition",
     true,
     false,
     false,
     11,
     {kOversize, "Exceed 258048 Bytes in param.bin", "check-size FAILED: FW TOO BIG (code 11)"},
     11,
     {kOversize, "upgrade FAILED: FW TOO BIG (code 11)"}},
    {"the user partition over kept factory data",
     false,
     true,
     false,
     2,
     {kOverFactory, "the device was not touched", "check-size FAILED: OPERATION FAIL (code 2)"},
     2,
     {kOverFactory, "the device was not touched", "upgrade FAILED: OPERATION FAIL (code 2)"}},
    {"the whole storage erased with factory data kept",
     false,
     false,
     true,
     0,
     {kWholeErase, "Still available for 65344 Bytes in sdfs.bin"},
     0,
     {}},
};

const std::vector<std::string> kLoadLines = {"LoadFW: VRFWPKG1:firmware object test package",
                                             "LoadFW: VRFWPKG1:embedded firmware"};

TEST_F(KeptPartitionsE2E, CheckSizeSaysWhatTheUpgradeWouldTake) {
  for (const KeptCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const auto r = run({"check-size", package(c).string()});
    EXPECT_EQ(r.status, c.check_size_status) << r.out << r.err;
    std::vector<std::string> expected = kLoadLines;
    expected.insert(expected.end(), c.check_size_says.begin(), c.check_size_says.end());
    EXPECT_EQ(lines_of(r.out), expected);
  }
}

TEST_F(KeptPartitionsE2E, UpgradeLeavesKeptAndNeighbouringDataAsItWas) {
  const Bytes before = testkit::pattern(0x40000, 77);
  testkit::write_bytes(dir_ / "before.bin", before);
  for (const KeptCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const fs::path pkg = package(c);
    fs::remove(dump_path());
    devsim::DevsimProcess device({"--chip-type", hosttest::kChip, "--rom-version", hosttest::kRom, "--load",
                                  (dir_ / "before.bin").string(), "--dump", dump_path(),
                                  "--exit-after-disconnect"});
    const auto r = run({"upgrade", pkg.string(), "--port", device.path()});
    EXPECT_EQ(r.status, c.upgrade_status) << r.out << r.err;
    if (c.upgrade_status != 0) {
      device.terminate();
      std::vector<std::string> expected = {"INITIAL..."};
      expected.insert(expected.end(), kLoadLines.begin(), kLoadLines.end());
      expected.insert(expected.end(), c.upgrade_says.begin(), c.upgrade_says.end());
      EXPECT_EQ(lines_of(r.out), expected);
    } else {
      ASSERT_EQ(device.wait(20), std::optional<int>(0));
    }
    const Bytes dump = testkit::read_bytes(dump_path());
    ASSERT_GE(dump.size(), before.size());
    if (c.upgrade_status != 0) {
      EXPECT_TRUE(std::equal(before.begin(), before.end(), dump.begin())) << "the device was touched";
      continue;
    }
    // Said once, before the first command; the erase itself stays.
    const auto lines = lines_of(r.out);
    const auto said = std::find(lines.begin(), lines.end(), kWholeErase);
    EXPECT_EQ(count_lines(r.out, kWholeErase), 1) << r.out;
    EXPECT_LT(said, std::find(lines.begin(), lines.end(), "DOWNLOAD START!")) << r.out;
    EXPECT_TRUE(std::all_of(dump.begin() + 0x35000, dump.begin() + 0x37000,
                            [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_NE(testkit::read_text(dir_ / "run.log").find(kWholeErase), std::string::npos)
        << "the warning record";
  }
}

// The size check answers for the partitions only: the script's other faults
// are the upgrade's to report, before it touches the device.
TEST_F(KeptPartitionsE2E, CheckSizeLeavesOtherScriptFaultsToTheUpgrade) {
  const fs::path pkg = build([](PackageParts& p) {
    p.inner_file(testpkg::kProductScriptName, to_bytes("sinit first\nswrite 0x4000 0 param.bin\nmwrite 0 none.bin\n"));
    testpkg::set_storage_items(p, true, false, false);
  });
  const auto r = run({"check-size", pkg.string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> expected = kLoadLines;
  expected.push_back("Still available for 65344 Bytes in sdfs.bin");
  EXPECT_EQ(lines_of(r.out), expected);
}

}  // namespace
}  // namespace vrdl

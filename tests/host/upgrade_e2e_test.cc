// vrdl upgrade end to end: the shared test package upgrades vrdl-devsim over
// a pseudo-terminal (the host connects: the package has no boot upgrade)
// and over the USB access library's simulation build behind a tool folder
// (with the USB mode switch into download mode, and without it); each
// storage write of the translated command list must be found in the
// device's storage dump. Then the failure paths' exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "devsim/process.h"
#include "package_fixture.h"
#include "logger/logger.h"
#include "packkit/packkit.h"
#include "testkit/tempdir.h"
#include "testpkg/config_items.h"
#include "testpkg/testpkg.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;
using testpkg::PackageParts;

using hosttest::bin;
using hosttest::kChip;
using hosttest::kRom;

class UpgradeE2E : public hosttest::PackageFolderTest {
 protected:
  // Every swrite region of `list` in the storage dump (partition 0).
  ::testing::AssertionResult dump_holds_writes(const VrdlCmdList& list) {
    const Bytes dump = testkit::read_bytes(dump_path());
    int regions = 0;
    for (const CmdLine& line : list) {
      if (std::get<std::string>(line[0]) != "swrite") continue;
      const auto start = std::stoull(std::get<std::string>(line[1]), nullptr, 0);
      const Bytes& data = std::get<Bytes>(line[3]);
      if (start + data.size() > dump.size()) return ::testing::AssertionFailure() << "region beyond the dump";
      if (!std::equal(data.begin(), data.end(), dump.begin() + static_cast<std::ptrdiff_t>(start)))
        return ::testing::AssertionFailure() << "the swrite at " << start << " differs";
      ++regions;
    }
    if (regions == 0) return ::testing::AssertionFailure() << "no swrite line";
    return ::testing::AssertionSuccess();
  }

  std::vector<std::string> device_args(const std::string& chip = kChip) {
    return {"--chip-type", chip, "--rom-version", kRom, "--dump", dump_path(), "--exit-after-disconnect"};
  }

  packkit::RunResult upgrade(const fs::path& pkg, const std::string& port, const std::string& lib,
                             std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"upgrade", pkg.string(), "--port", port, "--script-lib", lib,
                                     "--device-index", "3", "--log", (dir_ / "run.log").string()};
    args.insert(args.end(), more.begin(), more.end());
    return packkit::run_program(bin("vrdl"), args, dir_.path());
  }

};

TEST_F(UpgradeE2E, SerialUpgradeOverAPseudoTerminal) {
  const fs::path pkg = build();
  devsim::DevsimProcess device(device_args());
  const auto r = upgrade(pkg, device.path(), bin("libTomewell.so"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Not a terminal: one line per new status text, progress lines.
  EXPECT_NE(r.out.find("INITIAL..."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("DOWNLOAD FINISH!"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("progress: 100%"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("DOWNLOAD START!."), std::string::npos) << "dotted repeats are dropped\n" << r.out;
  ASSERT_EQ(device.wait(20), std::optional<int>(0));
  EXPECT_TRUE(dump_holds_writes(translated(pkg)));
  EXPECT_TRUE(fs::exists(dir_ / "run.log"));
}

// A file below the package's folder takes the place of the package's own
// file of that name, and a file of a tone extension joins the tone SDFS: the
// operator is told of each, once, and the device holds what the line says.
TEST_F(UpgradeE2E, FilesBesideThePackageAreNamedAndAreWhatTheDeviceGets) {
  struct Case {
    const char* what;
    const char* relative;  // below the package's folder; none: nothing dropped there
    Bytes data;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"nothing beside the package", nullptr, {}, nullptr},
      {"a parameter file in capitals two folders down", "some/old/PARAM.BIN", Bytes(600, 'Z'),
       "param.bin: taken from some/old/PARAM.BIN beside the package"},
      {"a tone of a listed extension", "some/old/holiday.mp3", testpkg::pattern(5000, 31),
       "holiday.mp3: added from some/old/holiday.mp3 beside the package"},
      {"a folder whose name a terminal would act on", "odd\x1b[2J/Param.bin", Bytes(700, 'Y'),
       "param.bin: taken from odd\\x1b[2J/Param.bin beside the package"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path pkg = build();
    if (c.relative) testpkg::write_override(pkg.parent_path(), c.relative, c.data);
    fs::remove(dump_path());
    devsim::DevsimProcess device(device_args());
    const auto r = upgrade(pkg, device.path(), bin("libTomewell.so"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(device.wait(20), std::optional<int>(0));
    if (!c.relative) {
      EXPECT_EQ(r.out.find("beside the package"), std::string::npos) << r.out;
      continue;
    }
    const std::string line = std::string(c.says) + "\n";
    const auto at = r.out.find(line);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(line, at + 1), std::string::npos) << "named more than once\n" << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    // The log file names the file as the console does.
    EXPECT_NE(testkit::read_text(dir_ / "run.log").find(c.says), std::string::npos);
    // The device holds every write, and one of them carries the file.
    const VrdlCmdList list = translated(pkg);
    EXPECT_TRUE(dump_holds_writes(list));
    EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const CmdLine& line) {
      if (std::get<std::string>(line[0]) != "swrite") return false;
      const Bytes& data = std::get<Bytes>(line[3]);
      return std::search(data.begin(), data.end(), c.data.begin(), c.data.end()) != data.end();
    })) << "no write carries the file";
  }
}

TEST_F(UpgradeE2E, UsbUpgradeThroughTheSimulatedAccessLibrary) {
  struct Case {
    const char* what;
    bool usb_switch;
    std::vector<std::string> more;
  };
  const std::vector<Case> cases = {
      {"switched into download mode by the package's stub", true, {}},
      {"a device already in download mode", false, {}},
      {"a filter the simulation build cannot take", true, {"--usb-id", "1d6b:0104"}},
  };
  const std::string lib = sim_tool_folder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path pkg = build([&](PackageParts& p) {
      p.table("USB_VRDL_PROTOCOL_SWITCH", nlohmann::json::array({nlohmann::json::array({c.usb_switch ? "YES" : "NO"})}));
    });
    const std::string socket = (dir_ / "usb.sock").string();
    std::vector<std::string> args = device_args();
    args.insert(args.end(), {"--socket", socket});
    if (c.usb_switch) args.push_back("--usb-boot");
    fs::remove(dump_path());
    devsim::DevsimProcess device(args);
    ::setenv("VRDL_PORTBRIDGE_SIM", device.path().c_str(), 1);
    const auto r = upgrade(pkg, "USB0", lib, c.more);
    ::unsetenv("VRDL_PORTBRIDGE_SIM");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    if (!c.more.empty()) {
      EXPECT_NE(r.err.find("--usb-id 1d6b:0104 is not used"), std::string::npos) << r.err;
    }
    // The script's disconnect ends the device by itself, as on a terminal,
    // and only then is its dump written.
    ASSERT_EQ(device.wait(20), std::optional<int>(0));
    EXPECT_TRUE(dump_holds_writes(translated(pkg)));
  }
}

TEST_F(UpgradeE2E, FailuresGiveTheirCodes) {
  {
    SCOPED_TRACE("the device is another chip");
    devsim::DevsimProcess device(device_args("4369"));
    const auto r = upgrade(build(), device.path(), bin("libTomewell.so"));
    EXPECT_EQ(r.status, 10) << r.out << r.err;
    EXPECT_NE(r.out.find("upgrade FAILED: FW INCOMPATIBLE (code 10)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("progress: 100%"), std::string::npos) << r.out;
  }
  {
    SCOPED_TRACE("a script that yields no command");
    devsim::DevsimProcess device(device_args());
    const fs::path pkg = build([](PackageParts& p) {
      p.inner_file(testpkg::kProductScriptName, Bytes{'/', '/', '\n'});
    });
    const auto r = upgrade(pkg, device.path(), bin("libTomewell.so"));
    EXPECT_EQ(r.status, 16) << r.out << r.err;
    device.terminate();
    // Nothing reached the device: its storage is as it was made.
    const Bytes dump = testkit::read_bytes(dump_path());
    EXPECT_TRUE(std::all_of(dump.begin(), dump.end(), [](std::uint8_t b) { return b == 0xFF; }));
  }
  {
    SCOPED_TRACE("a product script with faults");
    devsim::DevsimProcess device(device_args());
    const fs::path pkg = build([](PackageParts& p) {
      const std::string script =
          "sinit\nswrite 0x4000 0 param.bin\nserase 0x5000 0x20000 0\nswirte 0x5000 0 app.bin\n"
          "swrite 0x100004000 0 app.bin\nswrite 0x9000 0 nothere.bin\ndisconnect\n";
      p.inner_file(testpkg::kProductScriptName, Bytes(script.begin(), script.end()));
    });
    const auto r = upgrade(pkg, device.path(), bin("libTomewell.so"));
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("line 4: unknown command swirte\n"
                         "line 5: swrite: start_addr 4294983680 is out of range (0 to 4294967295)\n"
                         "line 6: File nothere.bin NOT exist!\n"
                         "the device was not touched\n"
                         "upgrade FAILED: OPERATION FAIL (code 2)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 40), "upgrade FAILED: OPERATION FAIL (code 2)\n") << r.out;
    EXPECT_EQ(r.out.find("PLEASE REBOOT DEVICE"), std::string::npos) << r.out;
    device.terminate();
    const Bytes dump = testkit::read_bytes(dump_path());
    EXPECT_TRUE(std::all_of(dump.begin(), dump.end(), [](std::uint8_t b) { return b == 0xFF; }));
  }
  {
    SCOPED_TRACE("a malformed --usb-id: a usage error");
    const auto r = upgrade(build(), "USB0", bin("libTomewell.so"), {"--usb-id", "12345:1"});
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find("--usb-id 12345:1"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace vrdl

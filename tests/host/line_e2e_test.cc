// vrdl-devsim as a line-test tool: one simulator that stays up serves upgrade
// after upgrade, each on a board as the simulator started (over a
// pseudo-terminal, and over the USB access library's simulation build with
// and without the USB mode switch); one told to exit after the disconnect
// also ends when a failed run goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "devsim/process.h"
#include "package_fixture.h"
#include "packkit/packkit.h"
#include "testkit/bytes.h"
#include "testkit/tempdir.h"
#include "testpkg/testpkg.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;
using testpkg::PackageParts;

using hosttest::bin;
using hosttest::kChip;
using hosttest::kRom;

class LineE2E : public hosttest::PackageFolderTest {
 protected:
  packkit::RunResult upgrade(const fs::path& pkg, const std::string& port, const std::string& lib) {
    return packkit::run_program(bin("vrdl"), {"upgrade", pkg.string(), "--port", port, "--script-lib", lib},
                                dir_.path());
  }
};

TEST_F(LineE2E, OneSimulatorServesUpgradeAfterUpgradeEachOnAFreshBoard) {
  struct Case {
    const char* what;
    bool usb;
    bool usb_switch;  // the package switches the USB device into download mode
  };
  const Case cases[] = {
      {"a pseudo-terminal", false, false},
      {"USB, switched into download mode by the package's stub", true, true},
      {"USB, a device already in download mode", true, false},
  };
  // What every board holds before the host comes.
  const fs::path held = dir_ / "held.bin";
  testkit::write_bytes(held, testkit::pattern(96 << 10, 7));
  const std::string lib = sim_tool_folder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto usb_switch = [&](PackageParts& p) {
      p.table("USB_VRDL_PROTOCOL_SWITCH",
              nlohmann::json::array({nlohmann::json::array({c.usb_switch ? "YES" : "NO"})}));
    };
    // Each run erases the storage and writes the whole product line, but the
    // last, which erases and writes the parameter file alone: what the boards
    // before it wrote must not be there, and what it held before must.
    const fs::path full = build(usb_switch);
    const fs::path param_only = build([&](PackageParts& p) {
      usb_switch(p);
      p.inner_file(
          testpkg::kProductScriptName,
          to_bytes(std::string("vrdl_switch\nrenew_flash_id 0\nswrite 0x0 0 param.bin\ndisconnect\n")));
    });
    std::vector<std::string> args = {"--chip-type", kChip,       "--rom-version", kRom,
                                     "--dump",      dump_path(), "--load",        held.string()};
    const std::string socket = (dir_ / "usb.sock").string();
    if (c.usb) args.insert(args.end(), {"--socket", socket});
    if (c.usb_switch) args.push_back("--usb-boot");
    fs::remove(dump_path());
    devsim::DevsimProcess device(args);
    if (c.usb) ::setenv("VRDL_PORTBRIDGE_SIM", device.path().c_str(), 1);
    const std::string port = c.usb ? "USB0" : device.path();
    for (const fs::path& pkg : {full, full, full, param_only}) {
      const auto r = upgrade(pkg, port, lib);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    ::unsetenv("VRDL_PORTBRIDGE_SIM");
    EXPECT_EQ(device.wait(0.5), std::nullopt) << "the simulator ended by itself";
    EXPECT_EQ(device.terminate(), 0);

    // The last board: what it held before, with the parameter file alone
    // written over it.
    Bytes want = testkit::read_bytes(held);
    want.resize(4u << 20, 0xFF);
    for (const CmdLine& line : translated(param_only)) {
      if (std::get<std::string>(line[0]) != "swrite") continue;
      const auto start = static_cast<std::size_t>(std::stoull(std::get<std::string>(line[1]), nullptr, 0));
      const Bytes& data = std::get<Bytes>(line[3]);
      std::copy(data.begin(), data.end(), want.begin() + static_cast<std::ptrdiff_t>(start));
    }
    const Bytes dump = testkit::read_bytes(dump_path());
    ASSERT_EQ(dump.size(), want.size());
    const auto d = std::mismatch(dump.begin(), dump.end(), want.begin()).first;
    EXPECT_EQ(d, dump.end()) << "the last board holds more than its own run wrote, from byte "
                             << (d - dump.begin());
  }
}

// A run that fails on the device (another chip: the host connects, reads
// the device information and gives up) sends no disconnect; the simulator
// ends when the host has gone, and so does one whose host was killed.
TEST_F(LineE2E, ASimulatorToldToExitAfterTheDisconnectEndsWhenAFailedRunGoesAway) {
  const fs::path pkg = build();
  {
    SCOPED_TRACE("another chip");
    devsim::DevsimProcess device({"--chip-type", "4369", "--rom-version", kRom, "--exit-after-disconnect"});
    const auto r = upgrade(pkg, device.path(), bin("libTomewell.so"));
    EXPECT_EQ(r.status, 10) << r.out << r.err;
    EXPECT_EQ(device.wait(20), std::optional<int>(0)) << "still running after its host went away";
  }
  {
    SCOPED_TRACE("a host that opens the line and goes without a word");
    devsim::DevsimProcess device({"--exit-after-disconnect"});
    testkit::TempDir quiet;
    const auto r = packkit::run_program("/bin/sh", {"-c", "exec 3<>\"$0\"", device.path()}, quiet.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(device.wait(20), std::optional<int>(0)) << "still running after its host went away";
  }
}

}  // namespace
}  // namespace vrdl

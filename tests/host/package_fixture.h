// A test's folder of shared test packages, each built with vrdl-pack in a
// folder of its own, and what the host's upgrade translates a package's
// product script to; the simulated device's storage dump lies beside them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "Upgrade/production.h"
#include "logger/logger.h"
#include "packkit/packkit.h"
#include "testkit/tempdir.h"
#include "testpkg/config_items.h"
#include "testpkg/testpkg.h"

namespace vrdl::hosttest {

// The chip type and ROM version that the shared test package asks for, as
// vrdl-devsim takes them.
inline const std::string kChip = std::to_string(testpkg::kRomChipType);
inline const std::string kRom(1, testpkg::kRomVersion);

// A program or library of the build.
inline std::string bin(const std::string& name) { return std::string(VRDL_BIN_DIR) + "/" + name; }

class PackageFolderTest : public ::testing::Test {
 protected:
  // The shared test package, changed by `edit`, in a new folder.
  std::filesystem::path build(const std::function<void(testpkg::PackageParts&)>& edit = {}) {
    testpkg::PackageParts parts = testpkg::full_package();
    if (edit) edit(parts);
    const std::filesystem::path folder = dir_ / ("pkg" + std::to_string(++packages_));
    std::filesystem::create_directories(folder);
    return testpkg::build_package(folder, parts);
  }

  // The command list the package's product script translates to, as the
  // host's run builds it.
  VrdlCmdList translated(const std::filesystem::path& pkg) {
    Logger log("", CRITICAL + 10, CRITICAL + 10);
    Production p(pkg.string(), 0, log);
    p.InitMaker(packkit::tomewell_path());
    p.ParseFW();
    p.Prepare_FW_Build();
    p.VrdlScriptParse("PRODUCT_CONFIG");
    return p.vrdl_cmd_list;
  }

  std::string dump_path() const { return (dir_ / "storage.bin").string(); }

  // A tool folder whose USB access library is the simulation build: the
  // path of its firmware-script library, for --script-lib.
  std::string sim_tool_folder() {
    const std::filesystem::path tools = dir_ / "tools";
    std::filesystem::create_directories(tools);
    std::filesystem::create_symlink(bin("libTomewell.so"), tools / "libTomewell.so");
    std::filesystem::create_symlink(bin("libnumassist.so"), tools / "libnumassist.so");
    std::filesystem::create_symlink(bin("libPortbridge-sim.so"), tools / "libPortbridge.so");
    return (tools / "libTomewell.so").string();
  }

  testkit::TempDir dir_;
  int packages_ = 0;
};

}  // namespace vrdl::hosttest

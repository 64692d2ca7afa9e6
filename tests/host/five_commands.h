// The five vrdl commands that take a package, as the hostile-package and
// unprintable-text tests run each package through them, on the golden
// package of the OTA builder's tests that every command takes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ota_package.h"
#include "testkit/shell.h"
#include "testpkg/testpkg.h"

namespace vrdl::hosttest {

// The OTA builder's golden package; its scrambled partitions need a
// package id for its chip RTQ, or it could not upgrade.
inline testpkg::PackageParts golden_package() {
  testpkg::PackageParts parts = otatest::golden_parts();
  parts.table("PACKAGE_LIST", nlohmann::json::array({nlohmann::json::array({"RTQ:90"})}));
  return parts;
}

// One command line of vrdl after its name, quoted for the shell.
struct PackageCommand {
  const char* name;
  std::string args;
  std::filesystem::path output;  // the file it writes, or none
  int refused;                   // its status for a package it refuses
};

// check-size, ota, card, recover and upgrade on `pkg`: the outputs in
// `folder`, the card on `card`, the recovery of `image`, the upgrade over
// `port`. A refused package has no code of its own: check-size gives
// OPERATION FAIL for it, the others 1.
inline std::vector<PackageCommand> five_commands(const std::filesystem::path& pkg,
                                                 const std::filesystem::path& folder,
                                                 const std::filesystem::path& card,
                                                 const std::filesystem::path& image,
                                                 const std::string& port) {
  using testkit::quote;
  return {
      {"check-size", "check-size " + quote(pkg), {}, 2},
      {"ota", "ota " + quote(pkg) + " " + quote(folder / "fw.ota"), folder / "fw.ota", 1},
      {"card", "card " + quote(pkg) + " --disk " + quote(card), {}, 1},
      {"recover", "recover " + quote(pkg) + " " + quote(image) + " " + quote(folder / "r.bin"),
       folder / "r.bin", 1},
      {"upgrade", "upgrade " + quote(pkg) + " --port " + quote(port), {}, 1},
  };
}

}  // namespace vrdl::hosttest

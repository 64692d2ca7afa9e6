// The whole-package seeds of the upgrade_script and ota_build fuzz targets:
// the shared test package, and a few variants of it, as fuzz inputs
// (package_input.h). Embedded packages are built first, as the package build
// does, and carried with small pages. The same fixtures give the same bytes,
// so the committed seeds are checked against them.
#pragma once

#include <filesystem>
#include <vector>

#include "core/bytes.h"

namespace vrdl::fuzzseeds {

struct PackageSeed {
  std::filesystem::path path;  // below the corpus folder: TARGET/NAME
  Bytes bytes;
};

// Every seed, in a fixed order.
std::vector<PackageSeed> package_seeds();
// Writes every seed below `out` (OUT/upgrade_script/, OUT/ota_build/).
// Throws std::runtime_error when a file cannot be written.
void write_package_seeds(const std::filesystem::path& out);

}  // namespace vrdl::fuzzseeds

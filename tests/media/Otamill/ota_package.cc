/*
 * Prepares the input package of the OTA tests and gets files back out of a built one. golden_parts
 * overrides tables and inner files of the full test package and leaves the building to the caller,
 * who can still change parts. extract goes through the vrdl-pack command and a temporary file
 * beside the package.
 */
#include "ota_package.h"

#include <stdexcept>

#include "packkit/packkit.h"
#include "testkit/tempdir.h"
#include "testpkg/config_items.h"

namespace vrdl::otatest {

testpkg::PackageParts golden_parts() {
  testpkg::PackageParts p = testpkg::full_package();
  p.table("OTA_BIN_OUTPUT", json::array({json::array({"YES"})}));
  p.empty_table("FW_VERSION");
  // No version code among the configuration items, chip name "RTQ", chip
  // type 18 and ROM version "B".
  std::string pattern = testpkg::kConfigPattern;
  // Everything from the version code to the end goes. Were the text absent, find would give npos
  // and the pattern would stay whole.
  pattern = pattern.substr(0, pattern.find(";VERSION_CODE"));
  p.table("CONFIG_PATTERN", json::array({json::array({pattern})}));
  p.empty_table("CHIP_NAME");
  p.table("ROM_VER", json::array({json::array({18, "B"})}));
  p.table("VRDL", json::array({json::array({kVrdlFile, 0x10000000, 3})}));
  p.table("BOOT_PATCH", json::array({json::array({kBootFile})}));
  p.table("NAND_ID", json::array({json::array({kNandFile})}));
  p.table("UPG_FILE", json::array({json::array({kUpgradeFile, 0x20000})}));
  p.inner_file(kVrdlFile, testpkg::pattern(100, 11));
  p.inner_file(kBootFile, testpkg::pattern(512, 12));
  p.inner_file(kNandFile, {});
  p.inner_file(kUpgradeFile, testpkg::pattern(513, 13));
  return p;
}

Bytes extract(const fs::path& package, const std::string& name) {
  // The output name is fixed, so extractions from packages in one directory must not overlap.
  const fs::path out = package.parent_path() / ".extracted";
  auto r = packkit::run_vrdl_pack({"extract", package.string(), name, out.string()}, package.parent_path());
  if (r.status != 0) throw std::runtime_error("vrdl-pack extract " + name + ": " + r.err);
  Bytes b = testkit::read_bytes(out);
  fs::remove(out);
  return b;
}

}  // namespace vrdl::otatest

// The packages of the OTA builder's tests: the firmware object's full test
// package, OTA output on, no version items or version code, chip name
// "RTQ", chip type 18 and ROM version "B", and one row in each of the four
// member tables (the golden image).
#pragma once

#include <filesystem>
#include <string>

#include "core/bytes.h"
#include "golden_xml.h"
#include "testpkg/testpkg.h"

namespace vrdl::otatest {

namespace fs = std::filesystem;
using json = nlohmann::json;

inline constexpr char kVrdlFile[] = "kernel.bin";            // 100 bytes
inline constexpr char kBootFile[] = "boot_patch.bin";        // 512 bytes
inline constexpr char kNandFile[] = "nand_id.bin";           // 0 bytes
inline constexpr char kUpgradeFile[] = "upgrade_image.bin";  // 513 bytes, member "de_image.bin"

// The golden package's parts; tests change a table or file before building.
// Its head checksum is 18 + ('B' << 16).
inline constexpr std::uint32_t kGoldenHeadChecksum = 0x00420012;
testpkg::PackageParts golden_parts();

// A file's bytes as `vrdl-pack extract` gives them.
Bytes extract(const fs::path& package, const std::string& name);

}  // namespace vrdl::otatest

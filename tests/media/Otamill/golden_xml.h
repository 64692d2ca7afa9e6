// The ota.xml of a package without version items and version code, chip
// name "RTQ": the builder's defaults, byte for byte.
#pragma once

namespace vrdl::otatest {

inline constexpr char kGoldenXml[] =
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<ota_firmware>\n"
    "  <firmware_version>\n"
    "    <board_name>quib_RTQ</board_name>\n"
    "    <version_name>1.0.0</version_name>\n"
    "    <version_code>1.0.0</version_code>\n"
    "  </firmware_version>\n"
    "  <partitions>\n"
    "    <partitionsNum>0</partitionsNum>\n"
    "  </partitions>\n"
    "</ota_firmware>\n";

}  // namespace vrdl::otatest

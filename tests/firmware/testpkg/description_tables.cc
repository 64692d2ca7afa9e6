#include "testpkg/testpkg.h"

namespace vrdl::testpkg {

// Firmware description and chip identity: FIRMWARE_XML, ROM_VER,
// PACKAGE_LIST, CHIP_NAME, EFW and the embedded firmware.
void add_description_tables(PackageParts& p) {
  for (const char* kw : {"FIRMWARE_XML", "ROM_VER", "PACKAGE_LIST", "CHIP_NAME", "EFW"}) p.empty_table(kw);
}

}  // namespace vrdl::testpkg

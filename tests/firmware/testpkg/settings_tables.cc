/*
 * Gives nine keyword tables one row each, with cells that are numbers, plain text, text padded
 * with spaces or comma-separated lists.
 */
#include "testpkg/testpkg.h"

namespace vrdl::testpkg {

// The nine package settings, none at its default.
void add_settings_tables(PackageParts& p) {
  p.table("UPGRADE_BAUDRATE", json::array({json::array({921600})}));
  p.table("OTA_SUPPORT", json::array({json::array({"YES"})}));
  p.table("OTA_BIN_OUTPUT", json::array({json::array({" NO "})}));
  p.table("BOOT_UPGRADE_SUPPORT", json::array({json::array({"NO"})}));
  p.table("OTA_FILE_KEY", json::array({json::array({"app.bin, sdfs.bin, 7"})}));
  p.table("USB_VRDL_PROTOCOL_SWITCH", json::array({json::array({"YES"})}));
  p.table("FWU_ENCRYPT", json::array({json::array({0})}));
  p.table("FW_VERSION", json::array({json::array({"major:2, minor=07, name: demo"})}));
  // The recovery image takes its method and its unit of 16384 from this row, so a change here
  // reaches that area too.
  p.table("FW_COMPRESS", json::array({json::array({"ZLIB", 80, 0, 16384, "YES"})}));
}

}  // namespace vrdl::testpkg

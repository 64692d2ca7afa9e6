#include <string>

#include "testpkg/testpkg.h"

namespace vrdl::testpkg {

namespace {

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

// Download scripts, stubs and flash ID tables. The product script writes
// the three rebuilt files; the upgrade script only the system image. The
// serial stub's addresses are numbers, the USB stub's download address text.
// Storage 0 has two ID tables (flash_a.tbl comes first by name), storage 1
// one, storage 2 names a table the package lacks.
void add_upgrade_tables(PackageParts& p) {
  p.table("PRODUCT_CONFIG", json::array({json::array({kProductScriptName})}));
  p.table("UPGRADE_CONFIG", json::array({json::array({kUpgradeScriptName})}));
  p.table("VRDLS", json::array({json::array({kUartStubName, kUartStubLoad, kUartStubRun})}));
  p.table("VRDLS_U", json::array({json::array({kUsbStubName, "0x30000", kUsbStubRun})}));
  p.table(
      "STORAGE_ID_FILE",
      json::array({json::array({"flash_b.tbl", 0x1F000, 0}), json::array({"flash_a.tbl", kFlashTableLoad, 0}),
                   json::array({"flash_c.tbl", 0x1D000, 1}), json::array({"missing.tbl", 0x1C000, 2})}));
  p.inner_file(kProductScriptName, text_bytes(kProductScript));
  p.inner_file(kUpgradeScriptName, text_bytes("sinit\nswrite 0x1000 0 app.bin\ndisconnect\n"));
  p.inner_file(kUartStubName, pattern(700, 11));
  p.inner_file(kUsbStubName, pattern(900, 12));
  p.inner_file("flash_a.tbl", pattern(256, 13));
  p.inner_file("flash_b.tbl", pattern(384, 14));
  p.inner_file("flash_c.tbl", pattern(128, 15));
}

}  // namespace vrdl::testpkg

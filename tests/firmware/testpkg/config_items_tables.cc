#include "testpkg/testpkg.h"

namespace vrdl::testpkg {

// Configuration items: six items in block 5, the defaults in config.bin and
// one patch in config_new.bin that sets the console rate to 921600. Every
// item differs from the object's default.
void add_config_items_tables(PackageParts& p) {
  p.table("CONFIG_PATTERN",
          json::array({json::array({"SPP_UUID,0x05,0,38;CONSOLE_UART,5,40,4;KEEP_FACTORY_DATA,5,44,1;"
                                    "KEEP_USER_DATA,5,45,1;ERASE_ENTIRE_STORAGE,5,46,1;VERSION_CODE,5,48,16"})}));
  p.table("CONFIG_DEFAULT", json::array({json::array({kConfigDefaultName})}));
  p.table("CONFIG_NEW", json::array({json::array({kConfigNewName})}));

  Bytes block(64, 0);
  const std::string uuid = "VRDL-SPP-UUID-0001";
  std::copy(uuid.begin(), uuid.end(), block.begin() + 1);  // zero bytes around it
  put_le32(block.data() + 40, 3000000);                    // replaced by the patch
  block[44] = 0;                                           // KEEP_FACTORY_DATA: clear
  block[45] = 1;                                           // KEEP_USER_DATA: keep
  block[46] = 1;                                           // ERASE_ENTIRE_STORAGE: erase
  const std::string version = "1.2.3";
  std::copy(version.begin(), version.end(), block.begin() + 48);
  p.inner_file(kConfigDefaultName, config_item_image({{5, 0, block}}));
  p.inner_file(kConfigNewName, config_item_image({{5, 40, Bytes{0x00, 0x10, 0x0E, 0x00}}}));
}

}  // namespace vrdl::testpkg

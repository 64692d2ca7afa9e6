#include "testpkg/config_items.h"
#include "testpkg/item_writer.h"
#include "testpkg/testpkg.h"

namespace vrdl::testpkg {

Bytes config_default_file() {
  Bytes block(64, 0);
  const std::string uuid = kSppUuid;
  std::copy(uuid.begin(), uuid.end(), block.begin());  // 0..37, zero after the text
  put_le32(block.data() + 40, 3000000);                // CONSOLE_UART, patched below
  block[44] = 0;                                       // KEEP_FACTORY_DATA: clear
  block[45] = 1;                                       // KEEP_USER_DATA: keep
  block[46] = 1;                                       // ERASE_ENTIRE_STORAGE: erase
  const std::string code = kVersionCode;
  std::copy(code.begin(), code.end(), block.begin() + 48);  // VERSION_CODE, 48..63
  return item_file({{kConfigBlock, 0, 64, block}, {9, 0, 4, {1, 2, 3, 4}}});
}

Bytes config_new_file() {
  return item_file({{kConfigBlock, 40, 4, {0x00, 0x10, 0x0E, 0x00}}});
}

void set_storage_items(PackageParts& p, bool keep_factory, bool keep_user, bool erase_entire) {
  auto flag = [](bool on) { return Bytes{static_cast<std::uint8_t>(on ? 1 : 0)}; };
  p.inner_file(kConfigNewName, item_file({{kConfigBlock, 40, 4, {0x00, 0x10, 0x0E, 0x00}},
                                          {kConfigBlock, 44, 1, flag(keep_factory)},
                                          {kConfigBlock, 45, 1, flag(keep_user)},
                                          {kConfigBlock, 46, 1, flag(erase_entire)}}));
}

// Configuration items: CONFIG_PATTERN with the six items in block 5, the
// default file and the patch file. Every item differs from the object's
// default.
void add_config_items_tables(PackageParts& p) {
  p.table("CONFIG_PATTERN", json::array({json::array({kConfigPattern})}));
  p.table("CONFIG_DEFAULT", json::array({json::array({kConfigDefaultName})}));
  p.table("CONFIG_NEW", json::array({json::array({kConfigNewName})}));
  p.inner_file(kConfigDefaultName, config_default_file());
  p.inner_file(kConfigNewName, config_new_file());
}

}  // namespace vrdl::testpkg

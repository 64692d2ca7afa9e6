#include <mutex>

#include "packkit/packkit.h"
#include "testkit/tempdir.h"
#include "testpkg/config_items.h"
#include "testpkg/testpkg.h"

namespace vrdl::testpkg {

// The partitions lie end to end: 0x4000 + 0x1000 = 0x5000 for the app, and 0x5000 + 0x20000 =
// 0x25000 for the tone. The demo package repeats these addresses as constants, so moving a
// partition means changing them there too.
std::string description_text() {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<firmware>
  <descirption>firmware object test package</descirption>
  <disk_size>0x200000</disk_size>
  <firmware_version>
    <major>1</major>
    <minor>2</minor>
  </firmware_version>
  <partitions>
    <partition>
      <name>boot</name><file_name>boot.bin</file_name><type>BOOT</type>
      <size>0x4000</size><file_address>0x0</file_address>
      <enable_crc>true</enable_crc><enable_encryption>false</enable_encryption>
    </partition>
    <partition>
      <name>fw0_param</name><file_name>param.bin</file_name><type>NORMAL</type>
      <size>0x1000</size><file_address>0x4000</file_address>
      <enable_crc>false</enable_crc><enable_encryption>false</enable_encryption>
    </partition>
    <partition>
      <name>fw0_app</name><file_name>app.bin</file_name><type>NORMAL</type>
      <size>0x20000</size><file_address>0x5000</file_address>
      <enable_crc>true</enable_crc><enable_encryption>true</enable_encryption>
    </partition>
    <partition>
      <name>fw0_tone</name><file_name>sdfs.bin</file_name><type>NORMAL</type>
      <size>0x10000</size><file_address>0x25000</file_address>
      <enable_crc>false</enable_crc><enable_encryption>false</enable_encryption>
    </partition>
    <partition>
      <name>nvram_factory_rw</name><file_name>factory.bin</file_name><type>NORMAL</type>
      <size>0x2000</size><file_address>0x35000</file_address>
    </partition>
    <partition>
      <name>nvram_user</name><file_name>user.bin</file_name><type>NORMAL</type>
      <size>0x2000</size><file_address>0x37000</file_address>
    </partition>
  </partitions>
</firmware>
)";
}

void put_user_over_factory(PackageParts& p) {
  std::string text = description_text();
  const std::string user = "<size>0x2000</size><file_address>0x37000</file_address>";
  text.replace(text.find(user), user.size(), "<size>0x2000</size><file_address>0x36000</file_address>");
  p.inner_file(kDescriptionName, to_bytes(text));
  p.inner_file("user.bin", pattern(0x2000, 21));
  p.inner_file("factory.bin", pattern(0x2000, 22));
}

const Bytes& embedded_firmware() {
  // Built once per process; concurrent first callers wait for it, and the returned reference stays
  // valid because the bytes are static.
  static std::once_flag once;
  static Bytes built;
  std::call_once(once, [] {
    testkit::TempDir dir;
    const json manifest = {
        {"label", "embedded firmware"},
        {"tables",
         {{"CHIPID_VENDOR_ID", json::array({json::array({kVendorId})})},
          {"CHIPID_PRODUCT_ID", json::array({json::array({kProductId})})}}},
        {"files", json::array({json{{"path", "filler.bin"}}})}};
    const auto package = packkit::build_package(dir.path(), manifest, {{"filler.bin", pattern(2048, 9)}}, "efw.fw");
    // The bytes are copied out while the temporary folder is still in scope.
    built = testkit::read_bytes(package);
  });
  return built;
}

// Firmware description and chip identity: FIRMWARE_XML, ROM_VER,
// PACKAGE_LIST, CHIP_NAME, EFW and the embedded firmware.
void add_description_tables(PackageParts& p) {
  p.table("FIRMWARE_XML", json::array({json::array({kDescriptionName})}));
  p.inner_file(kDescriptionName, to_bytes(description_text()));
  // The cell has a blank on each side of kRomVersion, so the stored text differs from the
  // constant.
  p.table("ROM_VER", json::array({json::array({kRomChipType, std::string(" ") + kRomVersion + " "})}));
  // One cell holds two entries, one written with a colon and the other with an equals sign.
  p.table("PACKAGE_LIST", json::array({json::array({"KMV4410:90, OTHER=7"})}));
  p.table("CHIP_NAME", json::array({json::array({" kmv4410 "})}));
  p.table("EFW", json::array({json::array({kEmbeddedName})}));
  p.inner_file(kEmbeddedName, embedded_firmware());
}

}  // namespace vrdl::testpkg

#include "testpkg/testpkg.h"

namespace vrdl::testpkg {

namespace {

// Storage of 4 MiB: the parameter file, the system image and the tone SDFS,
// and the two data partitions, which receive no file.
const char* kDescription = R"(<?xml version="1.0" encoding="utf-8"?>
<firmware>
  <descirption>firmware object test package</descirption>
  <disk_size>0x400000</disk_size>
  <firmware_version>
    <major>2</major>
    <minor>7</minor>
  </firmware_version>
  <partitions>
    <partition>
      <name>fw0_param</name>
      <file_name>param.bin</file_name>
      <size>0x2000</size>
      <file_address>0x1000</file_address>
      <type>DATA</type>
      <enable_crc>true</enable_crc>
      <enable_encryption>false</enable_encryption>
    </partition>
    <partition>
      <name>fw0_app</name>
      <file_name>app.bin</file_name>
      <size>0x100000</size>
      <file_address>0x10000</file_address>
      <type>SYSTEM</type>
      <enable_crc>true</enable_crc>
      <enable_encryption>true</enable_encryption>
    </partition>
    <partition>
      <name>fw0_tone</name>
      <file_name>sdfs.bin</file_name>
      <size>0x80000</size>
      <file_address>0x110000</file_address>
      <type>DATA</type>
      <enable_crc>true</enable_crc>
      <enable_encryption>false</enable_encryption>
    </partition>
    <partition>
      <name>nvram_factory_rw</name>
      <size>0x4000</size>
      <file_address>0x3F0000</file_address>
      <type>DATA</type>
    </partition>
    <partition>
      <name>nvram_user</name>
      <size>0x4000</size>
      <file_address>0x3F4000</file_address>
      <type>DATA</type>
    </partition>
  </partitions>
</firmware>
)";

}  // namespace

// Firmware description and chip identity: the description fw.xml, chip type
// 18 and ROM version "B", the chip KMV4420 with package id 33 from the
// package list, and the embedded firmware efw.pkg with vendor id 0x123 and
// product id 0x456.
void add_description_tables(PackageParts& p) {
  p.table("FIRMWARE_XML", json::array({json::array({kDescriptionName})}));
  p.table("ROM_VER", json::array({json::array({18, " B "})}));
  p.table("PACKAGE_LIST", json::array({json::array({"KMV4420:33, KMV4430=34"})}));
  p.table("CHIP_NAME", json::array({json::array({" kmv4420 "})}));
  p.table("EFW", json::array({json::array({kEmbeddedName})}));
  p.inner_file(kDescriptionName, to_bytes(kDescription));

  PackageParts efw;
  efw.manifest = json{{"label", "embedded firmware"}, {"tables", json::object()}, {"files", json::array()}};
  efw.table("CHIPID_VENDOR_ID", json::array({json::array({0x123})}));
  efw.table("CHIPID_PRODUCT_ID", json::array({json::array({0x456})}));
  p.embedded_package(kEmbeddedName, std::move(efw));
}

}  // namespace vrdl::testpkg

// Opening a package and reading its settings, on the full test package.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imgcraft_fixture.h"

namespace vrdl::imgtest {
namespace {

using ::testing::HasSubstr;

class ParseFWTest : public ImgcraftTest {
 protected:
  void SetUp() override { package_ = testpkg::build_full_package(dir_.path()); }
  fs::path package_;
};

TEST_F(ParseFWTest, FullPackageSetsEverySettingAndCodec) {
  auto o = parsed(package_);
  EXPECT_TRUE(o->IsLoad);
  ASSERT_TRUE(o->buffer);
  EXPECT_EQ(o->buffer->size(), CN_PAKET_SIZE);
  ASSERT_NE(o->numassist, nullptr);
  EXPECT_TRUE(o->numassist->loaded());

  EXPECT_EQ(std::get<long long>(o->upgrade_baudrate), 921600);
  EXPECT_TRUE(o->ota_support);
  EXPECT_FALSE(o->ota_bin_output);
  EXPECT_FALSE(o->boot_upgrade_support);
  EXPECT_EQ(o->ota_file_name_list, (SettingList{std::string("app.bin"), std::string("sdfs.bin"), 7LL}));
  EXPECT_TRUE(o->usb_vrdl_protocol_switch);
  EXPECT_FALSE(o->fwu_encrypt);
  EXPECT_EQ(o->fw_version_dict,
            (SettingDict{{std::string("major"), 2LL}, {std::string("minor"), 7LL}, {std::string("name"),
                                                                                     std::string("demo")}}));
  EXPECT_DOUBLE_EQ(o->fw_compress_ratio, 0.8);
  EXPECT_EQ(std::get<long long>(o->compress_reserved_size), 0);
  EXPECT_EQ(o->checked_compress_unit(), 16384u);
  EXPECT_EQ(o->compress_entry.name, "zlib_compress");
  EXPECT_EQ(o->decompress_entry.name, "lib_entry0_d");
}

// The shared package holds every keyword that the package's users count or
// read, and an embedded firmware that opens as a package of its own.
TEST_F(ParseFWTest, FullPackageHoldsEveryKeywordAndAnEmbeddedFirmware) {
  auto o = parsed(package_);
  for (const char* kw : {"VRDL", "BOOT_PATCH", "NAND_ID", "UPG_FILE"})
    EXPECT_EQ(o->KeyCount(kw), 0) << kw;
  // The upgrade area fills its reserved tables; the SDFS and recovery areas
  // fill theirs with one row each (below).
  for (const char* kw : {"PRODUCT_CONFIG", "UPGRADE_CONFIG", "VRDLS", "VRDLS_U", "STORAGE_ID_FILE"})
    EXPECT_GE(o->KeyCount(kw), 1) << kw;
  for (const char* kw : {"CONFIG_PATTERN", "CONFIG_DEFAULT", "CONFIG_NEW", "FIRMWARE_XML", "ROM_VER", "PACKAGE_LIST",
                         "CHIP_NAME", "EFW", "CFG_FILE_KEY", "SYS_SDFS", "TONE_SDFS", "KSDFS_FILE_KEY",
                         "TONE_FILE_KEY", "RECOVERY_IM"})
    EXPECT_EQ(o->KeyCount(kw), 1) << kw;
  EXPECT_EQ(o->GetFile("app.bin"), testpkg::pattern(3000, 1));
  Bytes config = o->GetFile(testpkg::kConfigNewName);
  ASSERT_GE(config.size(), 24u);
  EXPECT_EQ(get_le16(config.data() + 12), 24);  // head, one id word, four bytes
  EXPECT_EQ(get_le32(config.data() + 16), 5u | (40u << 8) | (4u << 20));

  Bytes efw = o->GetFile(testpkg::kEmbeddedName);
  ASSERT_GT(efw.size(), 1024u);
  testkit::write_bytes(dir_ / "efw.pkg", efw);
  FirmwareScript inner;
  inner.Load_Lib(packkit::tomewell_path());
  inner.LoadFW((dir_ / "efw.pkg").string());
  EXPECT_EQ(std::get<long long>(*inner.ParamKey("CHIPID_VENDOR_ID", 0)), 0x123);
  EXPECT_EQ(std::get<long long>(*inner.ParamKey("CHIPID_PRODUCT_ID", 0)), 0x456);
}

TEST_F(ParseFWTest, SecondParseTakesAFreshBufferAndReadsTheSettingsAgain) {
  auto o = parsed(package_);
  // The last byte: the later steps read files through the buffer's start.
  o->buffer->back() = 0xFF;
  o->ota_bin_output = true;
  Numassist* math = o->numassist.get();
  EXPECT_TRUE(o->ParseFW());
  EXPECT_EQ(o->buffer->back(), 0);
  EXPECT_FALSE(o->ota_bin_output);
  EXPECT_EQ(o->numassist.get(), math);
  EXPECT_EQ(o->compress_entry.name, "zlib_compress");
}

TEST_F(ParseFWTest, MathLibraryLoadedEarlierStaysAndSettingsStillRebind) {
  auto o = object(package_);
  o->InitMaker(packkit::tomewell_path());
  o->load_math_lib();  // the OTA builder's order
  EXPECT_EQ(o->compress_entry.name, "lib_entry1_c");
  o->ParseFW();
  EXPECT_EQ(o->compress_entry.name, "zlib_compress");
}

TEST_F(ParseFWTest, FailsWithoutLibraryOrPackage) {
  auto before_init = object(package_);
  EXPECT_THAT(error_of([&] { before_init->ParseFW(); }), HasSubstr("Exception occurred in FirmwareScript.Load"));
  EXPECT_FALSE(before_init->buffer);

  std::string missing = (dir_ / "none.pkg").string();
  auto o = object(missing);
  o->InitMaker(packkit::tomewell_path());
  EXPECT_EQ(error_of([&] { o->ParseFW(); }), "Firmware (" + missing + ") not exsit!");
  EXPECT_FALSE(o->buffer);
}

}  // namespace
}  // namespace vrdl::imgtest

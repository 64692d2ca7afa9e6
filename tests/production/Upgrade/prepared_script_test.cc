// The full package's product script on a prepared package: the package's
// own storage settings, the rebuilt files sent with their CRCs inserted, and
// the held rebuilt data left as it was.
#include <gtest/gtest.h>

#include "production_fixture.h"
#include "testpkg/sdfs_parts.h"

namespace vrdl::upgradetest {
namespace {

TEST_F(ProductionTest, ProductScriptOfAPreparedPackage) {
  const fs::path pkg =
      package(testpkg::kProductScript, [](PackageParts& parts) { testpkg::add_version_record(parts); });
  Production p(pkg.string(), 0, *log_);
  p.InitMaker(packkit::tomewell_path());
  p.ParseFW();
  p.Prepare_FW_Build();
  // The package's items: erase the entire storage, clear the factory data,
  // keep the user data.
  ASSERT_TRUE(p.erase_entire_storage);
  ASSERT_FALSE(p.keep_factory_data);
  ASSERT_TRUE(p.keep_user_data);
  std::map<std::string, Bytes> held;
  for (const auto& [name, entry] : p.prebuild_filedata_dict) held[name] = entry.data;
  ASSERT_TRUE(held.contains("app.bin") && held.contains("sdfs.bin") && held.contains("param.bin"));

  p.VrdlScriptParse("PRODUCT_CONFIG");

  std::map<std::string, Bytes> sent;
  for (const char* name : {"param.bin", "app.bin", "sdfs.bin"})
    sent[name] = p.Amend_FW_Data(name, held[name]);
  auto size = [&](const char* name) { return "<" + std::to_string(sent[name].size()) + ">"; };
  EXPECT_EQ(words_of(p.vrdl_cmd_list), (std::vector<Words>{{"vrdl_switch", "<700>", "131072", "131073"},
                                                           {"mwrite", "0x0001e000", "<256>"},
                                                           {"sinit", "0"},
                                                           {"serase", "0", "0xFFFFFFFF", "0"},
                                                           {"swrite", "0x0", "0", size("param.bin")},
                                                           {"swrite", "0x1000", "0", size("app.bin")},
                                                           {"swrite", "0x80000", "0", size("sdfs.bin")},
                                                           {"serase", "0x35000", "0x2000", "0"},
                                                           {"verify_fw"},
                                                           {"disconnect"}}));
  // The system image's partition inserts CRCs: more bytes go out than were
  // rebuilt, and they are those of the rebuilt data.
  EXPECT_GT(sent["app.bin"].size(), held["app.bin"].size());
  EXPECT_EQ(buffer_at(p.vrdl_cmd_list, 5, 3), sent["app.bin"]);
  EXPECT_EQ(buffer_at(p.vrdl_cmd_list, 4, 3), sent["param.bin"]);
  for (const auto& [name, entry] : p.prebuild_filedata_dict) EXPECT_EQ(entry.data, held[name]) << name;
}

}  // namespace
}  // namespace vrdl::upgradetest

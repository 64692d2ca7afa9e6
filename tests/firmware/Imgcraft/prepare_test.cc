// The package preparation end to end: ParseFW and Prepare_FW_Build on the
// full package with files beside it, then the data each partition receives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "image_reader.h"
#include "rebuild_fixture.h"
#include "testpkg/config_items.h"

namespace vrdl::imgtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs ParseFW and Prepare_FW_Build on a package with member files beside it, then checks the
// rebuilt files and what Amend_FW_Data sends for them. Preparation fills prebuild_filedata_dict
// with the parameter file, the system image and the tone image, each with its free bytes.
// Amend_FW_Data then adds CRCs and scrambling as the partition requires, without changing the
// stored entry. The later tests cover a failure halfway and a repeated run on one object.
std::vector<std::string> member_names(ByteView image) {
  std::vector<std::string> names;
  for (const auto& e : imgread::read_sdfs(image).members) names.push_back(e.name);
  return names;
}

class PrepareTest : public ImgcraftTest {
 protected:
  // The member files have to lie in the package's own folder, so they are written after build has
  // returned its path.
  PrepareTest() {
    PackageParts p = testpkg::full_package();
    testpkg::add_version_record(p);
    package_ = build(p);
    testpkg::write_sdfs_folder_files(package_.parent_path());
  }
  fs::path package_;
};

TEST_F(PrepareTest, TheFullPackageIsPreparedForTheDevice) {
  auto o = parsed(package_);
  EXPECT_TRUE(o->Prepare_FW_Build());
  EXPECT_EQ(o->encryption_key, testpkg::kEncryptionKey);
  EXPECT_EQ(o->version_number, testpkg::kVersionNumber);
  ASSERT_EQ(o->prebuild_filedata_dict.size(), 3u);

  const PrebuildFile& param = o->prebuild_filedata_dict.at("param.bin");
  // The version record is the last 128 bytes of the file: for 600 bytes it starts at 472.
  const auto record = imgread::read_version(param.data, param.data.size() - 128);
  // These are the letters FVER read as a little-endian word.
  EXPECT_EQ(record.magic, 0x52455646u);
  EXPECT_EQ(record.version_code, testpkg::kVersionNumber);
  EXPECT_EQ(record.checksum, imgread::version_crc(param.data, param.data.size() - 128));
  EXPECT_EQ(param.free_bytes, 0x1000 - 600);

  const PrebuildFile& app = o->prebuild_filedata_dict.at("app.bin");
  ASSERT_GT(app.data.size(), 3000u);
  EXPECT_EQ(Bytes(app.data.begin(), app.data.begin() + 3000), testpkg::pattern(3000, 1));
  // The SDFS image starts right behind the 3000 bytes of the system image, with no padding between
  // them.
  const Bytes sys_sdfs(app.data.begin() + 3000, app.data.end());
  EXPECT_THAT(member_names(sys_sdfs), ElementsAre("eq.cfg", "prompt/key.d", "user.ini"));
  EXPECT_EQ(imgread::read_sdfs(sys_sdfs).head.length, sys_sdfs.size());
  EXPECT_EQ(app.free_bytes, 0x20000 - static_cast<long long>(app.data.size()));

  const PrebuildFile& tone = o->prebuild_filedata_dict.at("sdfs.bin");
  EXPECT_THAT(member_names(tone.data), ElementsAre("tone0.wav", "ring.wav", "beep.mp3"));
  EXPECT_EQ(tone.free_bytes, 0x10000 - static_cast<long long>(tone.data.size()));
  EXPECT_THAT(log_text(),
              HasSubstr("Rebuilt app.bin: system image of 3000 bytes, SDFS image syssdfs.bin of "));

  // The rebuilt system image goes out CRC-inserted and scrambled; the held
  // entry stays as rebuilt.
  const Bytes held = app.data;
  const Bytes sent = o->Amend_FW_Data("app.bin", app.data);
  // 32 data bytes plus a 2-byte CRC make 34, so the scrambling has to run in units of 34. A last
  // unit that is not full is filled up: 3000 bytes alone would make 94 units and go out as 3196
  // bytes.
  Bytes expected = o->numassist->Insert_ITU_CRC16(held, 32);
  o->numassist->Encrypt(expected, testpkg::kEncryptionKey, 34);
  expected.resize((expected.size() + 33) / 34 * 34, 0);
  EXPECT_EQ(sent.size(), (held.size() + 31) / 32 * 34);
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(app.data, held);
  // The boot partition: CRCs per 512 bytes, not scrambled.
  const Bytes boot = o->Amend_FW_Data("boot.bin", testpkg::pattern(1000, 60));
  EXPECT_EQ(boot, o->numassist->Insert_ITU_CRC16(testpkg::pattern(1000, 60), 512));
  EXPECT_EQ(o->Amend_FW_Data("sdfs.bin", tone.data), tone.data);
}

TEST_F(PrepareTest, APreparationThatDoesNotFitFailsAfterTheVersionRecord) {
  PackageParts p = testpkg::full_package();
  testpkg::add_version_record(p);
  // 0x20000 bytes would just fit, so the appended SDFS image is what pushes the file over the
  // size.
  p.inner_file(testpkg::kAppName,
               testpkg::pattern(0x20000, 1));  // the partition's size without the SDFS image
  auto o = parsed(build(p, "big"));
  try {
    o->Prepare_FW_Build();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "FW TOO BIG");
  }
  // The parameter file is stored before the system image is rebuilt, so it survives the failure.
  EXPECT_EQ(o->prebuild_filedata_dict.count("param.bin"), 1u);
  EXPECT_EQ(o->prebuild_filedata_dict.count("app.bin"), 0u);
  EXPECT_THAT(log_text(), HasSubstr("app.bin TOO BIG(exceed "));
}

TEST_F(PrepareTest, PreparingAgainGivesTheSameFiles) {
  auto o = parsed(package_);
  o->Prepare_FW_Build();
  // A copy, because the second run writes to the same dictionary. Had that run started from the
  // stored files, app.bin would grow by a second SDFS image.
  const auto first = o->prebuild_filedata_dict;
  o->Prepare_FW_Build();
  ASSERT_EQ(o->prebuild_filedata_dict.size(), first.size());
  for (const auto& [name, entry] : first) {
    SCOPED_TRACE(name);
    EXPECT_EQ(o->prebuild_filedata_dict.at(name).data, entry.data);
    EXPECT_EQ(o->prebuild_filedata_dict.at(name).free_bytes, entry.free_bytes);
  }
}

}  // namespace
}  // namespace vrdl::imgtest

// The rebuild pipeline: the version record, the system image with its SDFS
// image, the tone SDFS, and what they store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Imgcraft/version_record.h"
#include "image_reader.h"
#include "rebuild_fixture.h"

namespace vrdl::imgtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the stages of the rebuild one by one on packages whose partitions the test describes
// itself, then checks the data and free bytes left in prebuild_filedata_dict. Rebuild_FW joins the
// system image and its SDFS image, Rebuild_ToneSdfs extends the tone image, and
// generate_firmware_version rewrites the record in the parameter file. Update_FWData runs them as
// one pipeline, in which an error stops the later stages. Tests that need files beside the package
// build it first to get its folder, write the files there and then parse the package again.
std::vector<std::string> member_names(ByteView image) {
  std::vector<std::string> names;
  for (const auto& e : imgread::read_sdfs(image).members) names.push_back(e.name);
  return names;
}

class RebuildTest : public ImgcraftTest {
 protected:
  // Parsed object on `parts`, built in a folder of its own.
  std::unique_ptr<BaseImgcraft> on(const PackageParts& parts) {
    // A new folder for each call (pkg1, pkg2 and so on) keeps files written beside one package
    // from reaching the next. folder_ refers to the latest one.
    folder_ = dir_ / ("pkg" + std::to_string(++count_));
    return parsed(build(parts, folder_.filename().string()));
  }
  // Null when nothing was stored under the name. The pointer leads into the object's dictionary,
  // so the object must outlive it.
  const PrebuildFile* stored(BaseImgcraft& o, const std::string& name) {
    auto it = o.prebuild_filedata_dict.find(name);
    return it == o.prebuild_filedata_dict.end() ? nullptr : &it->second;
  }

  fs::path folder_;
  int count_ = 0;
};

// A package whose system image has an SDFS image of its own (64 bytes, no
// members) and no member files.
PackageParts system_image_parts(const std::string& app_size) {
  PackageParts p = rebuild_parts({{{"name", "fw0_app"}, {"file_name", "app.bin"}, {"size", app_size}}});
  // A short image keeps the sum easy to follow: 100 bytes plus the 64 of the empty SDFS image make
  // 164.
  p.inner_file("app.bin", testpkg::pattern(100, 1));
  p.table("SYS_SDFS", json::array({json::array({"sys.bin"})}));
  p.inner_file("sys.bin", testpkg::sdfs_image({}));
  // Emptying both tables leaves no rows that could add members and change the 164 bytes.
  p.table("CFG_FILE_KEY", json::array());
  p.table("KSDFS_FILE_KEY", json::array());
  return p;
}

TEST_F(RebuildTest, ASystemImageThatDoesNotFitIsRefused) {
  // 0x80 is 128, so the 164 bytes exceed the partition by 36.
  auto o = on(system_image_parts("0x80"));
  try {
    o->Rebuild_FW();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "FW TOO BIG");
  }
  EXPECT_THAT(log_text(), HasSubstr("app.bin TOO BIG(exceed 36 Bytes)"));
  // The size is checked before storing, so a refused image leaves no entry behind.
  EXPECT_EQ(stored(*o, "app.bin"), nullptr);
}

TEST_F(RebuildTest, ASystemImageThatFitsExactlyIsStoredWithNoFreeBytes) {
  auto o = on(system_image_parts("164"));
  const Bytes* data = o->Rebuild_FW();
  ASSERT_NE(data, nullptr);
  const PrebuildFile* entry = stored(*o, "app.bin");
  ASSERT_NE(entry, nullptr);
  // The returned pointer is the stored entry's own data, not a copy.
  EXPECT_EQ(&entry->data, data);
  EXPECT_EQ(entry->free_bytes, 0);
  ASSERT_EQ(entry->data.size(), 164u);
  EXPECT_EQ(Bytes(entry->data.begin(), entry->data.begin() + 100), testpkg::pattern(100, 1));
  EXPECT_EQ(Bytes(entry->data.begin() + 100, entry->data.end()), testpkg::sdfs_image({}));
}

TEST_F(RebuildTest, PartitionSizesMustBeIntegersInRange) {
  struct Case {
    std::string size;
    std::string text;
  };
  // The first two are integers but fall outside 32 unsigned bits; the third does not parse as an
  // integer. The messages keep these cases apart.
  for (const Case& c : {Case{"-1", "partition fw0_app: size -1 is outside 0 to 0xFFFFFFFF"},
                        Case{"0x100000000", "partition fw0_app: size 0x100000000 is outside"},
                        Case{"12k", "partition fw0_app: size '12k' is no integer"}}) {
    SCOPED_TRACE(c.size);
    auto o = on(system_image_parts(c.size));
    try {
      o->Rebuild_FW();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.text));
    }
  }
  PackageParts p = system_image_parts("1");
  // Replaces the description with one whose partition has no size field, which is an error as
  // well. The "1" passed above therefore plays no part.
  p.inner_file(kRebuildXml, to_bytes(description({{{"name", "fw0_app"}, {"file_name", "app.bin"}}})));
  auto o = on(p);
  EXPECT_THROW(o->Rebuild_FW(), Error);
  // Prefixes for base 8 and base 2, a leading zero and surrounding blanks are accepted. The
  // smallest value, 0o777, is 511 and still holds the 164 bytes.
  for (const std::string size : {"0o777", "0b1111111111", "020000", " 4096 "}) {
    SCOPED_TRACE(size);
    auto fits = on(system_image_parts(size));
    EXPECT_NE(fits->Rebuild_FW(), nullptr);
  }
}

TEST_F(RebuildTest, TheSystemImageGetsAnSdfsImageOfTableAndFolderMembers) {
  PackageParts p = rebuild_parts(roomy_partitions());
  // This first object serves only to build the package and set folder_; it is replaced once the
  // files have been written.
  auto o = on(p);
  testpkg::write_sdfs_folder_files(folder_);
  // The name begins with that of the member eq.cfg, but it must count as a different file.
  testpkg::write_override(folder_, "more/eq.cfg.ini", testpkg::pattern(6, 20));
  o = parsed(folder_ / "fw.pkg");
  const Bytes* data = o->Rebuild_FW();
  ASSERT_NE(data, nullptr);
  const Bytes app = testpkg::pattern(3000, 1);
  ASSERT_GT(data->size(), app.size());
  EXPECT_EQ(Bytes(data->begin(), data->begin() + 3000), app);
  const Bytes sdfs(data->begin() + 3000, data->end());
  // eq.cfg.ini is added as a fourth member and does not displace eq.cfg.
  EXPECT_THAT(member_names(sdfs), ElementsAre("eq.cfg", "prompt/key.d", "user.ini", "eq.cfg.ini"));
  const auto s = imgread::read_sdfs(sdfs);
  // The length in the head has to cover the whole appended image, or a reader would miss the
  // members at its end.
  EXPECT_EQ(s.head.length, sdfs.size());
  EXPECT_EQ(imgread::member_data(sdfs, s.members[0]).size(), 40u);  // 37 rounded up to 4 by the builder
  EXPECT_EQ(o->prebuild_filedata_dict.at("app.bin").free_bytes,
            0x20000 - static_cast<long long>(data->size()));
  EXPECT_THAT(log_text(), HasSubstr("SDFS member user.ini (KSDFS_FILE_KEY): 50 bytes from "));
}

TEST_F(RebuildTest, DuplicateBaseNamesAcrossCollectorsKeepTheExtensionMatch) {
  PackageParts p = rebuild_parts(roomy_partitions());
  // Two sources now offer user.ini: this table row with an inner file of 11 bytes, and a folder
  // file of 12 bytes written below. The different lengths show which one was kept.
  p.table(testpkg::kCfgListTable, json::array({json::array({"user.ini"})}));
  p.inner_file("user.ini", testpkg::pattern(11, 21));
  auto first = on(p);
  testpkg::write_override(folder_, "sub/user.ini", testpkg::pattern(12, 22));
  auto o = parsed(folder_ / "fw.pkg");
  const Bytes* data = o->Rebuild_FW();
  ASSERT_NE(data, nullptr);
  const Bytes sdfs(data->begin() + 3000, data->end());
  const auto s = imgread::read_sdfs(sdfs);
  // A base name may appear only once in the image. The folder file stays, and as 12 is a multiple
  // of 4, rounding could not blur the comparison.
  ASSERT_EQ(s.members.size(), 1u);
  Bytes expected = testpkg::pattern(12, 22);
  EXPECT_EQ(imgread::member_data(sdfs, s.members[0]), expected);
}

TEST_F(RebuildTest, TheSysSdfsRowNamesTheImageAndOptionallyTheSystemImage) {
  std::vector<Partition> parts = roomy_partitions();
  parts.push_back({{"name", "fw1_app"}, {"file_name", "main.bin"}, {"size", "0x8000"}});
  PackageParts p = rebuild_parts(parts);
  // The row's text is split at commas and trimmed. The first name is the SDFS image, the second
  // the system image to extend, and a third has no effect.
  p.table("SYS_SDFS", json::array({json::array({" syssdfs.bin , main.bin , ignored.bin"})}));
  p.inner_file("main.bin", testpkg::pattern(200, 30));
  auto o = on(p);
  ASSERT_NE(o->Rebuild_FW(), nullptr);
  EXPECT_EQ(stored(*o, "app.bin"), nullptr);
  const PrebuildFile* entry = stored(*o, "main.bin");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(Bytes(entry->data.begin(), entry->data.begin() + 200), testpkg::pattern(200, 30));
  // The name from the row holds for this rebuild only; the object's own setting is unchanged.
  EXPECT_EQ(o->system_file_name, "app.bin");
}

TEST_F(RebuildTest, NothingToAddStoresTheSystemImageUnchanged) {
  PackageParts p = rebuild_parts(roomy_partitions());
  // With these three tables empty and no files in the folder there is nothing to append. The image
  // is stored all the same, with 131072 - 3000 = 128072 bytes free.
  p.table("SYS_SDFS", json::array());
  p.table("CFG_FILE_KEY", json::array());
  p.table("KSDFS_FILE_KEY", json::array());
  auto o = on(p);
  ASSERT_NE(o->Rebuild_FW(), nullptr);
  EXPECT_EQ(o->prebuild_filedata_dict.at("app.bin").data, testpkg::pattern(3000, 1));
  EXPECT_EQ(o->prebuild_filedata_dict.at("app.bin").free_bytes, 0x20000 - 3000);
}

TEST_F(RebuildTest, NoPartitionForTheSystemImageRebuildsNothing) {
  // Only the tone partition is described. A missing partition gives null, whereas a partition
  // without a valid size is an error.
  auto o = on(rebuild_parts({{{"name", "fw0_tone"}, {"file_name", "sdfs.bin"}, {"size", "0x10000"}}}));
  EXPECT_EQ(o->Rebuild_FW(), nullptr);
  EXPECT_EQ(stored(*o, "app.bin"), nullptr);
}

TEST_F(RebuildTest, AMalformedSdfsImageBesideThePackageIsAnErrorNamingIt) {
  auto first = on(rebuild_parts(roomy_partitions()));
  // Starts from a well-formed image, so the changed length is the only thing that can be rejected.
  Bytes bad = testpkg::sdfs_image({{"x.bin", Bytes{1, 2, 3}}});
  bad[16] = 0xFF;  // a length beyond the file
  // Written under the inner image's name, so this file is read in its place.
  testpkg::write_override(folder_, testpkg::kSysSdfsName, bad);
  auto o = parsed(folder_ / "fw.pkg");
  try {
    o->Rebuild_FW();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("syssdfs.bin: malformed SDFS image"));
  }
  // A malformed image is not appended as it stands; the whole rebuild of the system image ends.
  EXPECT_EQ(stored(*o, "app.bin"), nullptr);
}

TEST_F(RebuildTest, TheToneSdfsIsExtendedWithItsMembers) {
  auto first = on(rebuild_parts(roomy_partitions()));
  testpkg::write_sdfs_folder_files(folder_);
  auto o = parsed(folder_ / "fw.pkg");
  const Bytes* data = o->Rebuild_ToneSdfs();
  ASSERT_NE(data, nullptr);
  // tone0.wav comes from the image in the package and keeps its place; the folder's files follow
  // it.
  EXPECT_THAT(member_names(*data), ElementsAre("tone0.wav", "ring.wav", "beep.mp3"));
  const auto s = imgread::read_sdfs(*data);
  EXPECT_EQ(s.members[1].length, 40u);  // exact in appended entries
  EXPECT_EQ(imgread::member_data(*data, s.members[0]), testpkg::pattern(70, 6));
  // The checksum runs from byte 128 to the end, so it has to be computed anew once members have
  // been added.
  EXPECT_EQ(s.head.checksum, imgread::word_sum(*data, 32 * 4, data->size()));
  EXPECT_EQ(o->prebuild_filedata_dict.at("sdfs.bin").free_bytes,
            0x10000 - static_cast<long long>(data->size()));
}

TEST_F(RebuildTest, ToneSdfsCases) {
  {
    SCOPED_TRACE("named by TONE_SDFS, stored under that name");
    std::vector<Partition> parts = roomy_partitions();
    parts.push_back({{"name", "fw1_tone"}, {"file_name", "tones.bin"}, {"size", "0x1000"}});
    PackageParts p = rebuild_parts(parts);
    // Only the text before the comma names the image. Its partition and the stored entry go by
    // that same name, so sdfs.bin is not touched.
    p.table("TONE_SDFS", json::array({json::array({"tones.bin, more"})}));
    p.inner_file("tones.bin", testpkg::sdfs_image({{"t.wav", Bytes(9, 4)}}));
    auto o = on(p);
    ASSERT_NE(o->Rebuild_ToneSdfs(), nullptr);
    EXPECT_EQ(stored(*o, "sdfs.bin"), nullptr);
    EXPECT_THAT(member_names(o->prebuild_filedata_dict.at("tones.bin").data), ElementsAre("t.wav"));
  }
  {
    SCOPED_TRACE("no image and no members");
    PackageParts p = rebuild_parts(roomy_partitions());
    p.table("TONE_SDFS", json::array({json::array({"absent.bin"})}));
    // The partition does exist here, so the null result comes from having neither an image nor
    // members, and not from a missing partition.
    p.inner_file(kRebuildXml, to_bytes(description({{{"file_name", "absent.bin"}, {"size", "0x1000"}}})));
    auto o = on(p);
    EXPECT_EQ(o->Rebuild_ToneSdfs(), nullptr);
    EXPECT_TRUE(o->prebuild_filedata_dict.empty());
  }
  {
    SCOPED_TRACE("too big");
    // The tone image alone takes 192 bytes, 92 more than the partition's 100. It is refused like a
    // system image and not stored.
    PackageParts p = rebuild_parts({{{"name", "fw0_tone"}, {"file_name", "sdfs.bin"}, {"size", "100"}}});
    auto o = on(p);
    EXPECT_THROW(o->Rebuild_ToneSdfs(), Error);
    EXPECT_THAT(log_text(), HasSubstr("sdfs.bin TOO BIG(exceed 92 Bytes)"));
    EXPECT_EQ(stored(*o, "sdfs.bin"), nullptr);
  }
}

// The parameter file's version record.
class VersionRecordTest : public RebuildTest {
 protected:
  // A parsed object whose param.bin is `param` and whose version text is `text`.
  std::unique_ptr<BaseImgcraft> with(Bytes param, std::optional<std::string> text,
                                     std::vector<Partition> parts = roomy_partitions()) {
    PackageParts p = rebuild_parts(parts);
    p.inner_file("param.bin", std::move(param));
    auto o = on(p);
    // Set after parsing, so it replaces whatever the package supplied. No value stands for a
    // package without a version text, which is not the same as an empty text.
    o->version_code = std::move(text);
    return o;
  }
};

TEST_F(VersionRecordTest, TheRecordAtTheEndIsRewrittenWithItsCrc) {
  Bytes param(512, 0x5A);
  // The record fills the last 128 bytes, so in a file of 512 it starts at 384. It is zero except
  // for the magic, which must be there for the record to be rewritten.
  std::fill(param.begin() + 384, param.end(), 0);
  const std::string magic = "FVER";
  std::copy(magic.begin(), magic.end(), param.begin() + 384);
  auto o = with(param, "0.1.2");
  EXPECT_TRUE(o->generate_firmware_version());
  // Each part of the text takes two decimal digits: 0 * 10000 + 1 * 100 + 2 = 102.
  EXPECT_EQ(o->version_number, 102);
  const PrebuildFile& entry = o->prebuild_filedata_dict.at("param.bin");
  const auto v = imgread::read_version(entry.data, 384);
  EXPECT_EQ(v.version_code, 102u);
  EXPECT_EQ(v.checksum, 0x4649ACEBu);
  EXPECT_EQ(v.checksum, imgread::version_crc(entry.data, 384));
  // Nothing in front of the record may change.
  EXPECT_EQ(Bytes(entry.data.begin(), entry.data.begin() + 384), Bytes(384, 0x5A));
  EXPECT_EQ(entry.free_bytes, 4096 - 512);
}

TEST_F(VersionRecordTest, OtherFieldsStayAsTheFileHoldsThem) {
  const Bytes param = testpkg::param_file(600);
  auto o = with(param, testpkg::kVersionText);
  EXPECT_TRUE(o->generate_firmware_version());
  const Bytes& data = o->prebuild_filedata_dict.at("param.bin").data;
  // 600 - 128 = 472 is the start of the record in this file.
  const auto before = imgread::read_version(param, 472);
  const auto after = imgread::read_version(data, 472);
  EXPECT_EQ(after.version_code, testpkg::kVersionNumber);
  EXPECT_EQ(after.sys_version_code, before.sys_version_code);
  EXPECT_EQ(after.version_name, before.version_name);
  EXPECT_EQ(after.board_name, before.board_name);
  EXPECT_EQ(after.reserved, before.reserved);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 472), Bytes(param.begin(), param.begin() + 472));
}

TEST_F(VersionRecordTest, VersionTextsAndTheNumbersWritten) {
  struct Case {
    std::optional<std::string> text;
    bool rewritten;
    long long number;
  };
  // Texts with fewer than two parts give 65536, and a part that is no number, such as V1, counts
  // as 0. The long text makes 4299999999, which is cut to 32 bits: minus 4294967296 leaves
  // 5032703. Without a text the number is still set to 65536, but the file is not rewritten.
  for (const Case& c : {Case{"3", true, 65536}, Case{"", true, 65536}, Case{"V1.2", true, 2},
                        Case{"42.99.99.99.99", true, 5032703}, Case{std::nullopt, false, 65536}}) {
    SCOPED_TRACE(c.text.value_or("(none)"));
    auto o = with(testpkg::param_file(512), c.text);
    EXPECT_EQ(o->generate_firmware_version(), c.rewritten);
    EXPECT_EQ(o->version_number, c.number);
    if (c.rewritten) {
      EXPECT_EQ(imgread::read_version(o->prebuild_filedata_dict.at("param.bin").data, 384).version_code,
                static_cast<std::uint32_t>(c.number));
    }
  }
  EXPECT_THAT(log_text(), HasSubstr("Version text 42.99.99.99.99 exceeds 32 bits"));
}

TEST_F(VersionRecordTest, ShortFilesAndFilesWithoutTheMagicStoreNothing) {
  {
    // One byte below the smallest size accepted, 512.
    auto o = with(testpkg::param_file(511), "1.2");
    EXPECT_FALSE(o->generate_firmware_version());
    EXPECT_TRUE(o->prebuild_filedata_dict.empty());
    EXPECT_EQ(o->version_number, 102);  // set from the text all the same
    EXPECT_THAT(log_text(), HasSubstr("Size of file param.bin(511) is too small"));
  }
  {
    Bytes param = testpkg::param_file(600);
    // The magic is compared with its case, so a small f is enough to leave the file alone.
    param[472] = 'f';
    auto o = with(param, "1.2");
    EXPECT_FALSE(o->generate_firmware_version());
    EXPECT_TRUE(o->prebuild_filedata_dict.empty());
  }
  {
    // The partition names a file that the package does not hold. It reads as 0 bytes and ends in
    // the same size message as a short file.
    auto o = with(testpkg::param_file(600), "1.2",
                  {{{"name", "fw0_param"}, {"file_name", "gone.bin"}, {"size", "4096"}}});
    EXPECT_FALSE(o->generate_firmware_version());
    EXPECT_THAT(log_text(), HasSubstr("Size of file gone.bin(0) is too small"));
  }
}

TEST_F(VersionRecordTest, TheParameterPartitionNamesTheFileAndItsSize) {
  // The partition is found by its name fw0_param, and then supplies both the file and the size:
  // 0x400 - 700 leaves 324 bytes free.
  PackageParts p = rebuild_parts({{{"name", "fw0_param"}, {"file_name", "par2.bin"}, {"size", "0x400"}}});
  p.inner_file("par2.bin", testpkg::param_file(700));
  auto o = on(p);
  o->version_code = "1.2";
  EXPECT_TRUE(o->generate_firmware_version());
  EXPECT_EQ(o->param_file_name, "par2.bin");
  EXPECT_EQ(o->prebuild_filedata_dict.at("par2.bin").free_bytes, 0x400 - 700);

  // A parameter partition without a file name is an error; the object does not fall back to
  // param.bin.
  auto bad = with(testpkg::param_file(600), "1.2", {{{"name", "fw0_param"}, {"size", "4096"}}});
  EXPECT_THROW(bad->generate_firmware_version(), Error);
}

TEST_F(VersionRecordTest, SizesAreIntegerLiteralsInAnyBase) {
  // All five texts mean 16. A leading zero selects base 8, so 020 is 16 and not 20.
  for (const std::string size : {"16", "0x10", "020", "0b10000", "+16"}) {
    SCOPED_TRACE(size);
    auto o = with(testpkg::param_file(600), "1.2",
                  {{{"name", "fw0_param"}, {"file_name", "param.bin"}, {"size", size}}});
    EXPECT_TRUE(o->generate_firmware_version());
    EXPECT_EQ(o->prebuild_filedata_dict.at("param.bin").free_bytes, 16 - 600);
  }
}

// An oversize parameter file would overwrite the next partition: it is kept
// with its negative free bytes for the size check, with an error line.
TEST_F(VersionRecordTest, AnOversizeParameterFileIsStoredAndReported) {
  auto o = with(testpkg::param_file(600), "1.2",
                {{{"name", "fw0_param"}, {"file_name", "param.bin"}, {"size", "512"}}});
  EXPECT_TRUE(o->generate_firmware_version());
  // 512 - 600 = -88. A system or tone image of this kind would throw, but here the call succeeds
  // and leaves the negative number for a later check.
  EXPECT_EQ(o->prebuild_filedata_dict.at("param.bin").free_bytes, -88);
  EXPECT_THAT(log_text(), HasSubstr("param.bin TOO BIG(exceed 88 Bytes)"));
}

TEST_F(RebuildTest, WithoutADescriptionOnlyTheParameterFileIsRebuilt) {
  PackageParts p = testpkg::full_package();
  testpkg::add_version_record(p);
  // With no row in this table there is no description, and so no partitions to rebuild images for.
  p.table("FIRMWARE_XML", json::array());
  auto o = on(p);
  o->version_code = "1.2";
  o->Update_FWData();
  ASSERT_EQ(o->prebuild_filedata_dict.size(), 1u);
  // Without a partition to give the size, the parameter file is measured against 4096 bytes.
  EXPECT_EQ(o->prebuild_filedata_dict.at("param.bin").free_bytes, 4096 - 600);
  // With no partition known for the file, its data goes out without CRCs or scrambling.
  EXPECT_EQ(o->Amend_FW_Data("app.bin", testpkg::pattern(100, 1)), testpkg::pattern(100, 1));
}

TEST_F(RebuildTest, ThePipelineEndsAtTheFirstErrorKeepingWhatItStored) {
  std::vector<Partition> parts = roomy_partitions();
  // Index 1 is the system image's partition in roomy_partitions, so a new order there would make
  // this test shrink another file.
  parts[1]["size"] = "100";
  PackageParts p = rebuild_parts(parts);
  auto o = on(p);
  o->version_code = "1.2";
  try {
    o->Update_FWData();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "FW TOO BIG");
  }
  // The three counts show the order: the parameter file was stored first, the system image failed,
  // and the tone image was not reached.
  EXPECT_EQ(o->prebuild_filedata_dict.count("param.bin"), 1u);
  EXPECT_EQ(o->prebuild_filedata_dict.count("app.bin"), 0u);
  EXPECT_EQ(o->prebuild_filedata_dict.count("sdfs.bin"), 0u);
}

TEST_F(RebuildTest, TheSizeHooksDoNothing) {
  // The package does not exist and nothing is parsed, so the hooks must not depend on a loaded
  // package. They return 0 even for a size of 1 MiB.
  auto o = object(dir_ / "none.pkg");
  EXPECT_EQ(o->system_disk_size_check(), 0);
  EXPECT_EQ(o->fw_disk_size_check(1 << 20), 0);
}

}  // namespace
}  // namespace vrdl::imgtest

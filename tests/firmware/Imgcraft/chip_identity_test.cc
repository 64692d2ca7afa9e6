// The firmware object's description and chip identity on packages: the
// partition table, the required chip and ROM version, the package id, the
// chip ids of the embedded firmware and the scrambler key they make up.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>

#include "Imgcraft/private_copy.h"
#include "imgcraft_fixture.h"
#include "testkit/thrown.h"
#include "testpkg/config_items.h"

namespace vrdl::imgtest {
namespace {

using testkit::thrown_by;
using ::testing::HasSubstr;

// Counts the reads of the embedded firmware and can make its size or read
// fail, as a package that lies or breaks would.
class ProbedObject : public BaseImgcraft {
 public:
  using BaseImgcraft::BaseImgcraft;
  // The delta goes on the embedded firmware's size alone, so the sizes of other inner files stay
  // true and the rest of the package reads as usual.
  long long FWBinFileSize(const std::optional<std::string>& fname, long long align = 0) override {
    const long long n = BaseImgcraft::FWBinFileSize(fname, align);
    return fname == testpkg::kEmbeddedName ? n + size_delta : n;
  }
  long long ReadFWBinFile(const std::string& fname, long long offset, int align, MutableByteView buf) override {
    if (fname == testpkg::kEmbeddedName) {
      // Counted before the failure is thrown, so a read that breaks still counts as one.
      ++embedded_reads;
      if (read_failure) throw Error(*read_failure, "IOError");
    }
    return BaseImgcraft::ReadFWBinFile(fname, offset, align, buf);
  }
  long long size_delta = 0;
  // Set to an empty string it still makes the read fail, with an error that carries no text; only
  // an unset value lets the read through.
  std::optional<std::string> read_failure;
  int embedded_reads = 0;
};

class ChipIdentityTest : public ImgcraftTest {
 protected:
  // The object is parsed here while size_delta is 0 and read_failure is unset, so a test that sets
  // them afterwards disturbs the identity calls and not the parse.
  std::unique_ptr<ProbedObject> probed(const fs::path& package) {
    auto o = std::make_unique<ProbedObject>(package.string(), 0, *log_);
    o->InitMaker(packkit::tomewell_path());
    o->ParseFW();
    return o;
  }
  // The four steps of the identity. Get_Package_Id supplies the top 8 bits of the scrambler key
  // and Get_Chipid the low 24, as the tests below check separately.
  void identity(BaseImgcraft& o) {
    o.Get_Rom_Version();
    o.Get_Package_Id();
    o.Get_Chipid();
    o.Get_Version_String();
  }
  // The temporary copy that the last Get_Chipid of `o` made.
  static fs::path temp_copy(const BaseImgcraft& o) {
    // The first 32 bytes of temp_buffer are the random name of the copy. They mean something only
    // once Get_Chipid has got as far as making one.
    return o.tmp_dir + std::string(o.temp_buffer.begin(), o.temp_buffer.begin() + 32) + ".fw";
  }
  // A package whose embedded firmware has these chip-id tables.
  fs::path package_with_ids(const json& vendor, const json& product, const std::string& name) {
    // The built package is read into bytes before the method returns, so the outer package does
    // not depend on this folder.
    testkit::TempDir efw_dir;
    // Each table gets one row of one column. The ids come as json so that a test can also put a
    // text where a number belongs.
    const json manifest = {{"label", "efw"},
                           {"tables",
                            {{"CHIPID_VENDOR_ID", json::array({json::array({vendor})})},
                             {"CHIPID_PRODUCT_ID", json::array({json::array({product})})}}},
                           {"files", json::array({json{{"path", "f.bin"}}})}};
    const auto efw = packkit::build_package(efw_dir.path(), manifest, {{"f.bin", testpkg::pattern(2048)}}, "e.fw");
    PackageParts parts = testpkg::full_package();
    parts.inner_file(testpkg::kEmbeddedName, testkit::read_bytes(efw));
    return build(parts, name);
  }
};

TEST_F(ChipIdentityTest, FullPackageDescriptionAndIdentity) {
  auto o = parsed(testpkg::build_full_package(dir_ / "full"));
  EXPECT_EQ(o->nor_disk_bytes, testpkg::kDiskSize);
  ASSERT_TRUE(o->fw_xml_info_dict);
  EXPECT_EQ(std::get<std::string>(o->fw_xml_info_dict->at("major")), "1");
  EXPECT_EQ(o->_get_partition_info("file_name", "app.bin").at("enable_encryption"), "true");
  EXPECT_EQ(o->_get_partition_info("type", "BOOT").at("name"), "boot");
  EXPECT_EQ(o->_get_partition_info("name", "fw0_param").at("file_name"), "param.bin");
  // Values are compared with their case: fw0_param is found above, FW0_PARAM is not, and a miss
  // gives an empty result instead of an error.
  EXPECT_TRUE(o->_get_partition_info("name", "FW0_PARAM").empty());
  EXPECT_EQ(count_lines(log_text(), "partition count: 6"), 1);

  identity(*o);
  EXPECT_EQ(o->rely_ic_type, testpkg::kRomChipType);
  // The cell's blanks are dropped and the code of its first character is the version: 'B' is 0x42,
  // which is 66.
  EXPECT_EQ(o->rely_rom_version, 66);  // " B "
  EXPECT_EQ(o->chip_name, "KMV4410");  // from " kmv4410 "
  EXPECT_EQ(o->support_package_id, 90);
  // The vendor id 0x123 moves up 12 bits and the product id 0x456 fills the low 12, which gives
  // 0x123456.
  EXPECT_EQ(o->chipid_key, 0x123456);
  // Package id 90 is 0x5A; shifted up 24 bits and joined with the chip ids it gives 0x5A123456.
  EXPECT_EQ(o->encryption_key, testpkg::kEncryptionKey);
  EXPECT_EQ(o->package_id_dict.at("OTHER"), 7);
  EXPECT_FALSE(fs::exists(temp_copy(*o)));  // no copy of the embedded firmware stays behind
  // The name is made of upper-case hex digits: isxdigit alone would let a to f pass.
  for (std::size_t i = 0; i < 32; ++i) EXPECT_TRUE(std::isxdigit(o->temp_buffer[i]) && !std::islower(o->temp_buffer[i]));
  // The buffer is 64 bytes long and what follows the name stays zero.
  EXPECT_EQ(Bytes(o->temp_buffer.begin() + 32, o->temp_buffer.end()), Bytes(32, 0));
}

TEST_F(ChipIdentityTest, KeyNeverReachesTheLogOrTheHost) {
  // Set up before the object exists, so that messages to the host during the parse are captured as
  // well.
  packkit::SinkCapture host;
  auto o = parsed(testpkg::build_full_package(dir_ / "full"));
  identity(*o);
  // This line must turn up in the captured text below. Without it the searches for the key would
  // also pass if nothing had been captured.
  o->SHOW(MSG_LOG, "after the identity");
  o->close();
  // Proves that the key was really made up; otherwise its absence from the log would say nothing.
  ASSERT_EQ(o->encryption_key, testpkg::kEncryptionKey);
  std::string seen = log_text() + host.text();
  // One lower-case spelling then covers both cases of the hex digits. The cast is needed because
  // tolower is undefined for negative char values.
  for (char& c : seen) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_THAT(seen, HasSubstr("after the identity"));
  // The whole key in hex and in decimal (0x5A123456 is 1511142486), the joined chip ids in both
  // forms (0x123456 is 1193046), and the vendor and product ids by themselves.
  for (const char* secret : {"5a123456", "1511142486", "0x123456", "x123456", "1193046", "0x123", "0x456"})
    EXPECT_EQ(seen.find(secret), std::string::npos) << secret;
}

TEST_F(ChipIdentityTest, NoDescriptionRowIsNoDescription) {
  PackageParts parts = testpkg::full_package();
  parts.empty_table("FIRMWARE_XML");
  auto o = parsed(build(parts, "none"));
  EXPECT_FALSE(o->fw_xml_info_dict);
  EXPECT_EQ(o->nor_disk_bytes, 1048576);
  EXPECT_TRUE(o->_get_partition_info("file_name", "app.bin").empty());
}

// A package that names a description and lacks it would reach the device
// with its files unprepared; it is refused instead.
TEST_F(ChipIdentityTest, DescriptionRowWithoutItsFileIsRefused) {
  struct Case {
    const char* what;
    std::function<void(PackageParts&)> change;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"a name the package does not hold",
       [](PackageParts& p) { p.table("FIRMWARE_XML", json::array({json::array({"absent.xml"})})); },
       "the package names the firmware description absent.xml, which it does not hold"},
      {"an empty file", [](PackageParts& p) { p.inner_file("fw.xml", Bytes{}); },
       "the package names the firmware description fw.xml, which it does not hold"},
      {"two rows",
       [](PackageParts& p) { p.table("FIRMWARE_XML", json::array({json::array({"fw.xml"}), json::array({"fw.xml"})})); },
       "the package's FIRMWARE_XML names 2 firmware descriptions, not one"},
      {"a name that is no text", [](PackageParts& p) { p.table("FIRMWARE_XML", json::array({json::array({7})})); },
       "FIRMWARE_XML column 0: expected the name of the firmware description"},
      {"the description itself broken",
       [](PackageParts& p) {
         p.inner_file("fw.xml",
                      to_bytes("<firmware><partitions><partition><size/></partition></partitions></firmware>"));
       },
       "field <size> of partition 1"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PackageParts parts = testpkg::full_package();
    c.change(parts);
    auto o = object(build(parts, "c" + std::to_string(n++)));
    o->InitMaker(packkit::tomewell_path());
    EXPECT_THAT(thrown_by([&] { o->ParseFW(); }).text, HasSubstr(c.says));
    EXPECT_FALSE(o->fw_xml_info_dict);
  }
}

TEST_F(ChipIdentityTest, RomVersionChipNameAndPackageIds) {
  struct Case {
    const char* what;
    json rom_ver;
    json package_list;
    json chip_name;
    long long rom_version;
    int package_id;
    const char* chip;
  };
  // In the first row the chip name is raised to KMV4410 but the list entry stays lower-case, so
  // the lookup finds the built-in id. In the second, 346 is 0x15A and its low 8 bits are 0x5A. In
  // the third, " other " becomes OTHER, which has no entry, so the id is 0; of "AB" just the 'A'
  // counts.
  const std::vector<Case> cases = {
      {"lower-case list name never matches", json::array({json::array({1, "C"})}),
       json::array({json::array({"kmv4410:90"})}), json::array({json::array({"kmv4410"})}), 'C', kKMV4410PackageId,
       "KMV4410"},
      {"package id counts its low 8 bits", json::array({json::array({1, "\tz\n"})}),
       json::array({json::array({"KMV4410:346"})}), json::array({json::array({"KMV4410"})}), 'z', 0x5A, "KMV4410"},
      {"chip without a package id", json::array({json::array({1, "AB"})}), json::array({json::array({"KMV4410:1"})}),
       json::array({json::array({" other "})}), 'A', 0, "OTHER"},
  };
  int n = 0;
  for (const auto& c : cases) {
    PackageParts parts = testpkg::full_package();
    parts.table("ROM_VER", c.rom_ver);
    parts.table("PACKAGE_LIST", c.package_list);
    parts.table("CHIP_NAME", c.chip_name);
    // Without embedded firmware the chip ids are 0, so the key holds the package id and nothing
    // else.
    parts.empty_table("EFW");
    auto o = parsed(build(parts, "r" + std::to_string(n++)));
    identity(*o);
    EXPECT_EQ(o->rely_rom_version, c.rom_version) << c.what;
    EXPECT_EQ(o->support_package_id, c.package_id) << c.what;
    // The cast comes before the shift because an id of 0x80 or more, moved up 24 bits, would not
    // fit a signed int.
    EXPECT_EQ(o->encryption_key, static_cast<std::uint32_t>(c.package_id) << 24) << c.what;
    EXPECT_EQ(o->chip_name, c.chip) << c.what;
    EXPECT_EQ(o->chipid_key, 0) << c.what;
  }
}

TEST_F(ChipIdentityTest, BuiltInPackageIdIsASettingOfTheObject) {
  PackageParts parts = testpkg::full_package();
  // With no list in the package, the id that the object starts with for KMV4410 is the one that
  // counts.
  parts.empty_table("PACKAGE_LIST");
  const fs::path pkg = build(parts);
  auto plain = parsed(pkg);
  identity(*plain);
  EXPECT_EQ(plain->encryption_key, (static_cast<std::uint32_t>(kKMV4410PackageId) << 24) | 0x123456u);

  auto own = parsed(pkg);
  // Changed after the parse and before the identity, which is when the dictionary is looked up.
  // The change belongs to this object; the key becomes 0x33 in the top byte over the same chip
  // ids.
  own->package_id_dict["KMV4410"] = 0x33;
  identity(*own);
  EXPECT_EQ(own->encryption_key, 0x33123456u);
}

TEST_F(ChipIdentityTest, BadIdentityCellsFailNamingTheKeyword) {
  struct Case {
    const char* keyword;
    json rows;
    const char* named;
  };
  // A number given as text, a text of blanks with no first character to take, a number where text
  // belongs, an id that is no number, and a chip name that is no text.
  const std::vector<Case> cases = {
      {"ROM_VER", json::array({json::array({"1", "B"})}), "ROM_VER column 0"},
      {"ROM_VER", json::array({json::array({1, "  "})}), "ROM_VER column 1"},
      {"ROM_VER", json::array({json::array({1, 66})}), "ROM_VER column 1"},
      {"PACKAGE_LIST", json::array({json::array({"KMV4410:x9"})}), "PACKAGE_LIST"},
      {"CHIP_NAME", json::array({json::array({4410})}), "CHIP_NAME column 0"},
  };
  int n = 0;
  for (const auto& c : cases) {
    PackageParts parts = testpkg::full_package();
    parts.table(c.keyword, c.rows);
    // The parse does not look into these cells, so it succeeds; the error comes from the identity
    // calls below.
    auto o = parsed(build(parts, "b" + std::to_string(n++)));
    const auto e = thrown_by([&] { identity(*o); });
    EXPECT_EQ(e.kind, "ValueError") << c.named;
    EXPECT_THAT(e.text, HasSubstr(c.named));
  }
}

TEST_F(ChipIdentityTest, ChipIdsCountTheirLow12Bits) {
  // 0x7123 and 0xF456 lose their top 4 bits and become 0x123 and 0x456. Unmasked, the product id
  // would run into the vendor id's bits and the vendor id into the package id's.
  auto o = parsed(package_with_ids(0x7123, 0xF456, "wide"));
  identity(*o);
  EXPECT_EQ(o->chipid_key, 0x123456);
  EXPECT_EQ(o->encryption_key, testpkg::kEncryptionKey);

  auto text = parsed(package_with_ids("0x123", 0x456, "text"));
  EXPECT_THAT(thrown_by([&] { identity(*text); }).text, HasSubstr("CHIPID_VENDOR_ID column 0"));
  // Unset, not 0: 0 is the known result for a package without embedded firmware, and a later call
  // would accept it as final.
  EXPECT_FALSE(text->chipid_key);
}

TEST_F(ChipIdentityTest, EmbeddedFirmwareOfAtMost1024BytesIsNone) {
  packkit::SinkCapture host;
  int n = 0;
  // The two sizes on either side of the limit: 1024 bytes are passed over quietly, 1025 are taken
  // for a package and opened.
  for (std::size_t size : {std::size_t{1024}, std::size_t{1025}}) {
    PackageParts parts = testpkg::full_package();
    parts.inner_file(testpkg::kEmbeddedName, testpkg::pattern(size));
    auto o = parsed(build(parts, "s" + std::to_string(n++)));
    // Asked first so that the key already has its top byte, 0x5A, when the chip ids are looked
    // for.
    o->Get_Package_Id();
    if (size == 1024) {
      // False reports that nothing was found, yet the call stores 0 as the chip id, so the next
      // call finds a known value and returns true.
      EXPECT_FALSE(o->Get_Chipid());
      EXPECT_EQ(o->chipid_key, 0);
      EXPECT_TRUE(o->Get_Chipid());  // known (as 0) from now on
      EXPECT_EQ(o->encryption_key, 0x5A000000u);
      EXPECT_TRUE(host.messages().empty());
    } else {
      // Copied and opened: no package, so the failure is reported.
      const auto e = thrown_by([&] { o->Get_Chipid(); });
      EXPECT_THAT(e.text, HasSubstr("failed"));
      // The library tells why it refused the copy; then the object reports.
      ASSERT_FALSE(host.messages().empty());
      EXPECT_EQ(host.messages().back().level, MSG_LOG);
      EXPECT_EQ(host.messages().back().text, e.text);
      EXPECT_THAT(e.text, HasSubstr(temp_copy(*o).string()));
      EXPECT_FALSE(o->chipid_key);
      // The copy is removed on the failing path too, although its name is still in temp_buffer and
      // in the error text.
      EXPECT_FALSE(fs::exists(temp_copy(*o)));
    }
  }
  PackageParts parts = testpkg::full_package();
  // A cell that is a number names no file, so it is treated as no embedded firmware and not as an
  // error.
  parts.table("EFW", json::array({json::array({42})}));
  auto o = parsed(build(parts, "number"));
  EXPECT_FALSE(o->Get_Chipid());
}

TEST_F(ChipIdentityTest, IdentityIsReadOnceAndKeepsItsBitsInTheKey) {
  const fs::path pkg = testpkg::build_full_package(dir_ / "full");
  auto o = probed(pkg);
  identity(*o);
  identity(*o);  // a second preparation on the same object
  // The second round finds chipid_key set and skips the read. Setting the same bits again must
  // also leave the key unchanged.
  EXPECT_EQ(o->embedded_reads, 1);
  EXPECT_EQ(o->encryption_key, testpkg::kEncryptionKey);

  // A chip identity restored into a fresh object, as the upgrade's backup
  // and restore do, still gives the whole key, without a read.
  auto restored = probed(pkg);
  // Get_Chipid has to put a known value into the key even though it reads nothing; otherwise the
  // key would stay at 0x5A000000.
  restored->chipid_key = 0x123456;
  identity(*restored);
  EXPECT_EQ(restored->embedded_reads, 0);
  EXPECT_EQ(restored->encryption_key, testpkg::kEncryptionKey);
}

TEST_F(ChipIdentityTest, FailuresLeaveNoIdentityNoCopyAndAreRaised) {
  const fs::path pkg = testpkg::build_full_package(dir_ / "full");
  struct Case {
    const char* what;
    long long size_delta;
    std::optional<std::string> read_failure;
    const char* text;
  };
  // The first two make the file table disagree with the buffer or with the bytes read; the last
  // two break the read itself. An error without a text is reported by its kind, so the message is
  // not empty.
  const std::vector<Case> cases = {
      {"file table beyond the buffer", static_cast<long long>(CN_PAKET_SIZE), std::nullopt, "do not fit"},
      {"read count other than the file table's", -1, std::nullopt, "the file table says"},
      {"failure without a text", 0, std::string(), "IOError"},
      {"failure with a text", 0, std::string("disk gone"), "disk gone"},
  };
  for (const auto& c : cases) {
    packkit::SinkCapture host;
    auto o = probed(pkg);
    o->size_delta = c.size_delta;
    o->read_failure = c.read_failure;
    o->Get_Package_Id();
    const auto e = thrown_by([&] { o->Get_Chipid(); });
    EXPECT_THAT(e.text, HasSubstr(c.text)) << c.what;
    EXPECT_FALSE(o->chipid_key) << c.what;
    // The package id's bits, set before the failure, stay; no chip id bits were added.
    EXPECT_EQ(o->encryption_key, 0x5A000000u) << c.what;
    // One failure gives one message to the host, at log level, even though the error is raised as
    // well.
    ASSERT_EQ(host.messages().size(), 1u) << c.what;
    EXPECT_EQ(host.messages()[0].level, MSG_LOG) << c.what;
    // The next call reads afresh and succeeds.
    o->size_delta = 0;
    // The same object is used again: a failure leaves nothing behind that would stop a later call
    // from completing the key.
    o->read_failure.reset();
    EXPECT_TRUE(o->Get_Chipid()) << c.what;
    EXPECT_EQ(o->encryption_key, testpkg::kEncryptionKey) << c.what;
  }
}

TEST_F(ChipIdentityTest, ReadCountOtherThanTheTableGivesTheFilesRealLength) {
  // A file table that says less, one byte less or more than the embedded
  // firmware holds: the error names the length actually read, the whole file.
  const fs::path pkg = testpkg::build_full_package(dir_ / "full");
  // Taken while size_delta is 0, so this is the true size that the messages are compared with.
  const long long real = probed(pkg)->FWBinFileSize(std::string(testpkg::kEmbeddedName));
  // Even with the largest cut, 64 bytes, the size stays above 1024 (1100 - 64 is 1036). A smaller
  // one would count as no embedded firmware and no read would happen.
  ASSERT_GT(real, 1100);
  for (long long delta : {-1LL, -64LL, 1LL, 4096LL}) {
    auto o = probed(pkg);
    o->size_delta = delta;
    o->Get_Package_Id();
    const auto e = thrown_by([&] { o->Get_Chipid(); });
    EXPECT_THAT(e.text, HasSubstr("read " + std::to_string(real) + " bytes, the file table says " +
                                  std::to_string(real + delta)))
        << delta;
    EXPECT_FALSE(o->chipid_key) << delta;
  }
}

TEST(PrivateFileCopyTest, NewOwnerOnlyFileRemovedAtTheEnd) {
  testkit::TempDir dir;
  const fs::path p = dir / "copy.fw";
  {
    PrivateFileCopy copy(p.string(), as_bytes("secret"));
    struct stat st {};
    // lstat looks at the path itself, so a link in its place would not be followed to some other
    // file.
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(testkit::read_text(p), "secret");
    // A second copy never replaces the file.
    EXPECT_EQ(thrown_by([&] { PrivateFileCopy again(p.string(), as_bytes("x")); }).kind, "IOError");
  }
  // The end of the inner block destroyed the copy, and that removed the file.
  EXPECT_FALSE(fs::exists(p));

  // Never through a link: the link's target stays untouched.
  const fs::path target = dir / "target";
  testkit::write_text(target, "keep");
  fs::create_symlink(target, dir / "link.fw");
  EXPECT_EQ(thrown_by([&] { PrivateFileCopy c((dir / "link.fw").string(), as_bytes("x")); }).kind, "IOError");
  EXPECT_EQ(testkit::read_text(target), "keep");
  // A missing folder is an error; it is not created for the copy.
  EXPECT_EQ(thrown_by([&] { PrivateFileCopy c((dir / "no" / "such.fw").string(), as_bytes("x")); }).kind, "IOError");

  const std::string a = random_hex_name(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // 32 hex digits are 128 bits, so two equal names by chance are not a practical concern for this
  // check.
  EXPECT_NE(a, random_hex_name(32));
}

}  // namespace
}  // namespace vrdl::imgtest

// What a partition receives: Amend_FW_Data by the partition's record, and
// the refusal to scramble with a key that lacks a part.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "Checkmill/checkmill.h"
#include "image_reader.h"
#include "rebuild_fixture.h"
#include "testpkg/config_items.h"

namespace vrdl::imgtest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each record is chosen by its file_name and stands for one mix of the CRC and encryption flags.
// odd.bin spells its values "boot", "True" and "yes", which match none of the exact texts, so it
// counts as a partition without processing. small.bin has only 40 bytes, so that 40 bytes of data
// outgrow it once CRCs are added.
std::vector<Partition> data_partitions() {
  return {
      {{"file_name", "plain.bin"}, {"size", "0x1000"}},
      {{"file_name", "crc.bin"}, {"size", "0x1000"}, {"enable_crc", "true"}},
      {{"file_name", "enc.bin"}, {"size", "0x1000"}, {"enable_encryption", "true"}},
      {{"file_name", "both.bin"}, {"size", "0x1000"}, {"enable_crc", "true"}, {"enable_encryption", "true"}},
      {{"file_name", "boot.bin"},
       {"size", "0x1000"},
       {"type", "BOOT"},
       {"enable_crc", "true"},
       {"enable_encryption", "true"}},
      {{"file_name", "odd.bin"},
       {"size", "0x1000"},
       {"type", "boot"},
       {"enable_crc", "True"},
       {"enable_encryption", "yes"}},
      {{"file_name", "small.bin"}, {"size", "40"}, {"enable_crc", "true"}}};
}

// The helpers here compute what Amend_FW_Data should give by a second route: scrambled() calls the
// math object directly, and expect_crc_units() takes the output apart again. Both need the same
// unit size as the code under test.
class AmendTest : public ImgcraftTest {
 protected:
  // Parsing alone is not enough for scrambling, as Prepare_FW_Build reads the parts of the key.
  // Each call builds its package under a new name, so one test can prepare several.
  std::unique_ptr<BaseImgcraft> prepared(PackageParts parts) {
    auto o = parsed(build(parts, "pkg" + std::to_string(++count_)));
    o->Prepare_FW_Build();
    return o;
  }
  // The data's scrambled form made by the math object on a copy, in whole
  // units of `unit`, with the package's key.
  Bytes scrambled(BaseImgcraft& o, Bytes data, std::size_t unit) {
    // The size is rounded up to whole units and filled with zeros: 1000 bytes with unit 32 become
    // (1000 + 31) / 32 = 32 units, or 1024 bytes.
    data.resize((data.size() + unit - 1) / unit * unit, 0);
    o.numassist->Encrypt(data, testpkg::kEncryptionKey, unit);
    return data;
  }
  // `unit` counts the data bytes only, without the two CRC bytes that follow them. The number of
  // units, each stored CRC and the joined data are checked, and the joined data must equal the
  // input filled with zeros to a whole unit.
  void expect_crc_units(ByteView sent, const Bytes& plain, std::size_t unit) {
    const auto units = imgread::split_crc_units(sent, unit);
    ASSERT_EQ(units.size(), (plain.size() + unit - 1) / unit);
    Bytes joined;
    for (const auto& u : units) {
      EXPECT_EQ(u.stored_crc, crc16_itu(u.data));
      joined.insert(joined.end(), u.data.begin(), u.data.end());
    }
    Bytes filled = plain;
    filled.resize(joined.size(), 0);
    EXPECT_EQ(joined, filled);
  }

  int count_ = 0;
};

TEST_F(AmendTest, ThePartitionRecordSelectsWhatIsSent) {
  auto o = prepared(rebuild_parts(data_partitions()));
  // The expected scrambled data below is made with the test package's key, so the comparisons mean
  // something only if the package yielded that same key.
  ASSERT_EQ(o->encryption_key, testpkg::kEncryptionKey);
  const Bytes data = testpkg::pattern(1000, 40);

  EXPECT_EQ(o->Amend_FW_Data("plain.bin", data), data);
  EXPECT_EQ(o->Amend_FW_Data("odd.bin", data), data);  // texts compare exactly
  EXPECT_EQ(o->Amend_FW_Data("elsewhere.bin", data), data);

  const Bytes crc = o->Amend_FW_Data("crc.bin", data);
  // 1000 bytes fill 31 units of 32 and part of another, so 32 units go out, each with 2 CRC bytes.
  EXPECT_EQ(crc.size(), 32u * 34u);
  expect_crc_units(crc, data, 32);

  const Bytes enc = o->Amend_FW_Data("enc.bin", data);
  // Scrambling alone adds no CRC bytes, only the filling from 1000 up to 1024.
  EXPECT_EQ(enc.size(), 1024u);
  EXPECT_EQ(enc, scrambled(*o, data, 32));

  const Bytes both = o->Amend_FW_Data("both.bin", data);
  EXPECT_EQ(both.size(), 32u * 34u);
  // The CRCs go in first and the result is scrambled in units of 34, so the CRC bytes are
  // scrambled as well. The reverse order would give other bytes.
  EXPECT_EQ(both, scrambled(*o, crc, 34));

  // A boot partition: CRCs after every 512 bytes, scrambled in units of 514.
  const Bytes boot = o->Amend_FW_Data("boot.bin", data);
  // 1000 bytes need two units of 512, each sent as 514 bytes.
  EXPECT_EQ(boot.size(), 2u * 514u);
  Bytes boot_crc = o->numassist->Insert_ITU_CRC16(data, 512);
  expect_crc_units(boot_crc, data, 512);
  EXPECT_EQ(boot, scrambled(*o, boot_crc, 514));
}

// The two flags after the unit size turn on CRC insertion and scrambling, in that order. With both
// left out the data comes back unchanged and is not filled up to a whole unit.
TEST_F(AmendTest, DataProcessByUnitAndFlags) {
  auto o = prepared(rebuild_parts(data_partitions()));
  const Bytes forty = testpkg::pattern(40, 41);
  const Bytes crc = o->DataProcess(forty, 32, true, false);
  ASSERT_EQ(crc.size(), 68u);
  // The second unit starts at 34 and holds the last 8 bytes up to 41. Zeros fill 42 to 65, and its
  // CRC takes 66 and 67.
  EXPECT_EQ(Bytes(crc.begin() + 42, crc.begin() + 66), Bytes(24, 0));
  expect_crc_units(crc, forty, 32);

  const Bytes hundred = testpkg::pattern(100, 42);
  const Bytes given = hundred;
  // 100 bytes are filled to four units of 32, while the caller's own data keeps its size and
  // content.
  EXPECT_EQ(o->DataProcess(given, 32, false, true).size(), 128u);
  EXPECT_EQ(given, hundred);
  // Data that is already whole gains no extra unit.
  EXPECT_EQ(o->DataProcess(testpkg::pattern(64, 43), 32, false, true).size(), 64u);
  EXPECT_EQ(o->DataProcess(hundred, 32), hundred);
}

// A held rebuilt file that two script lines name must go out the same way
// both times: scrambling whole units must not change the held entry.
TEST_F(AmendTest, HeldDataIsNeverScrambledInPlace) {
  std::vector<Partition> parts = data_partitions();
  parts.push_back(
      {{"name", "fw0_app"}, {"file_name", "app.bin"}, {"size", "0x20000"}, {"enable_encryption", "true"}});
  PackageParts p = rebuild_parts(parts);
  // 4096 bytes are exactly 128 units of 32, so no filling has to be added. This is where
  // scrambling could otherwise run on the held bytes themselves.
  p.inner_file("app.bin", testpkg::pattern(4096, 44));  // a whole number of units
  p.table("CFG_FILE_KEY", json::array());
  p.table("SYS_SDFS", json::array());
  p.table("KSDFS_FILE_KEY", json::array());
  auto o = prepared(p);
  // `held` refers to the entry in the dictionary, not to a copy, so a change made by Amend_FW_Data
  // would show in it. `rebuilt` keeps the earlier bytes for comparison.
  const PrebuildFile& held = o->prebuild_filedata_dict.at("app.bin");
  const Bytes rebuilt = held.data;
  const Bytes first = o->Amend_FW_Data("app.bin", held.data);
  const Bytes second = o->Amend_FW_Data("app.bin", held.data);
  EXPECT_EQ(held.data, rebuilt);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, scrambled(*o, rebuilt, 32));
}

// The data is moved in, and the same storage address must come out again. An equal result at
// another address would mean the bytes had been copied on the way.
TEST_F(AmendTest, DataWithoutProcessingIsHandedBackWithoutACopy) {
  auto o = prepared(rebuild_parts(data_partitions()));
  Bytes data = testpkg::pattern(5000, 45);
  const auto* storage = data.data();
  EXPECT_EQ(o->Amend_FW_Data("plain.bin", std::move(data)).data(), storage);
}

// The size is judged after processing: 40 bytes would fit the partition, but with filling and CRCs
// they become 68. The warning does not stop the data from being returned. The same input stays
// without a warning for crc.bin, whose partition has 4096 bytes.
TEST_F(AmendTest, SentDataLargerThanThePartitionIsWarned) {
  auto o = prepared(rebuild_parts(data_partitions()));
  EXPECT_EQ(o->Amend_FW_Data("small.bin", testpkg::pattern(40, 46)).size(), 68u);
  EXPECT_THAT(log_text(),
              HasSubstr("small.bin: 68 bytes to send exceed the 40 bytes of partition small.bin"));
  EXPECT_EQ(o->Amend_FW_Data("crc.bin", testpkg::pattern(40, 46)).size(), 68u);
  EXPECT_THAT(log_text(), Not(HasSubstr("crc.bin: 68 bytes")));
}

// Scrambling needs the whole key: the package id and the chip ids of the
// embedded firmware, read by Prepare_FW_Build. With a part missing the data
// would be unreadable on the device, so it is refused instead.
TEST_F(AmendTest, ScramblingWithAnIncompleteKeyIsRefused) {
  // Each case takes away one part of what the key needs, by editing the package or by leaving out
  // the preparation, and names the part of the message that must tell which one it was.
  struct Case {
    const char* what;
    std::function<void(PackageParts&)> edit;
    bool prepare;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"before Prepare_FW_Build", {}, false, "enc.bin: cannot scramble before Prepare_FW_Build"},
      {"no embedded firmware", [](PackageParts& p) { p.table("EFW", json::array()); }, true,
       "enc.bin: cannot scramble: the package gives no chip ids in an embedded firmware (EFW)"},
      {"no package id", [](PackageParts& p) { p.table("CHIP_NAME", json::array({json::array({"QX100"})})); },
       true, "enc.bin: cannot scramble: the package gives no package id for its chip QX100"},
      {"no chip name", [](PackageParts& p) { p.table("CHIP_NAME", json::array()); }, true,
       "no package id for its chip RTQ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PackageParts p = rebuild_parts(data_partitions());
    // The first case has no edit, and calling an empty std::function would throw.
    if (c.edit) c.edit(p);
    auto o = parsed(build(p, "pkg" + std::to_string(++count_)));
    if (c.prepare) o->Prepare_FW_Build();
    try {
      o->Amend_FW_Data("enc.bin", testpkg::pattern(64, 47));
      // This is reached only if data came back, which would mean it had been scrambled with an
      // incomplete key.
      ADD_FAILURE() << "scrambled";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.text));
    }
    // DataProcess must refuse by itself too, because it can be called without going through
    // Amend_FW_Data.
    EXPECT_THROW(o->DataProcess(testpkg::pattern(64, 47), 32, false, true), Error);
    // CRC insertion needs no key.
    EXPECT_EQ(o->Amend_FW_Data("crc.bin", testpkg::pattern(40, 48)).size(), 68u);
  }
}

// The key must come out the same when the preparation runs again on the same object. Parts added
// on top of the first result would change both the key and the scrambled data.
TEST_F(AmendTest, ASecondPreparationScramblesAlike) {
  auto o = prepared(rebuild_parts(data_partitions()));
  const Bytes first = o->Amend_FW_Data("both.bin", testpkg::pattern(300, 49));
  o->Prepare_FW_Build();
  EXPECT_EQ(o->encryption_key, testpkg::kEncryptionKey);
  EXPECT_EQ(o->Amend_FW_Data("both.bin", testpkg::pattern(300, 49)), first);
}

// Both scrambling paths, the plain partition and the boot partition, run before the log is
// searched.
TEST_F(AmendTest, TheKeyIsNeverLogged) {
  auto o = prepared(rebuild_parts(data_partitions()));
  o->Amend_FW_Data("both.bin", testpkg::pattern(300, 50));
  o->Amend_FW_Data("boot.bin", testpkg::pattern(300, 50));
  std::string text = log_text();
  // Upper case lets one search text match hex digits of either case. The unsigned char parameter
  // keeps bytes above 127 from reaching toupper as negative values, which is undefined.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  // Hex and decimal forms are both searched, as a number can be printed either way.
  for (const std::string& form : {std::string("5A123456"), std::to_string(testpkg::kEncryptionKey),
                                  std::string("0X123456"), std::to_string(0x123456)})
    EXPECT_THAT(text, Not(HasSubstr(form)));
}

}  // namespace
}  // namespace vrdl::imgtest

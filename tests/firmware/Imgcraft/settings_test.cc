// The package settings: keyword tables to attributes, their text formats,
// the segment codecs they choose, and the deflate codec.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "imgcraft_fixture.h"

namespace vrdl::imgtest {
namespace {

using ::testing::HasSubstr;

// parse_with and parse_error empty each of these tables before they set a case's own rows, so
// nothing the full package holds for these keywords reaches a case. A keyword missing from this
// list would keep the package's rows and could change results. An emptied table still exists,
// which matters: an absent one makes ParseFW fail.
const char* const kSettingKeywords[] = {"UPGRADE_BAUDRATE", "OTA_SUPPORT",  "OTA_BIN_OUTPUT",
                                        "BOOT_UPGRADE_SUPPORT", "OTA_FILE_KEY", "USB_VRDL_PROTOCOL_SWITCH",
                                        "FWU_ENCRYPT",      "FW_VERSION",   "FW_COMPRESS"};

// Expected items are built through t and n so that their kind is explicit: n(7) and t("7") are
// different values, and the parsers must choose the right one.
SettingItem t(const char* s) { return std::string(s); }
SettingItem n(long long v) { return v; }

// Builds a package per case. Cases that should parse go through parse_with and those that should
// fail through parse_error, both starting from the same emptied package.
class SettingsTest : public ImgcraftTest {
 protected:
  // The full package with every setting table empty, then `tables` set.
  std::unique_ptr<BaseImgcraft> parse_with(const json& tables, const std::string& name = "pkg") {
    // Emptying comes first and the case's rows second; the other order would wipe the rows under
    // test.
    PackageParts parts = testpkg::full_package();
    for (const char* kw : kSettingKeywords) parts.empty_table(kw);
    for (const auto& [kw, rows] : tables.items()) parts.table(kw, rows);
    return parsed(build(parts, name));
  }
  // As parse_with, but the parse is expected to fail: its error text.
  std::string parse_error(const json& tables, std::unique_ptr<BaseImgcraft>* out = nullptr) {
    PackageParts parts = testpkg::full_package();
    for (const char* kw : kSettingKeywords) parts.empty_table(kw);
    for (const auto& [kw, rows] : tables.items()) parts.table(kw, rows);
    // The counter gives every package of a loop its own name (bad1, bad2 and so on) within one
    // test.
    auto o = object(build(parts, "bad" + std::to_string(++builds_)));
    o->InitMaker(packkit::tomewell_path());
    std::string e = error_of([&] { o->ParseFW(); });
    // The object is handed over after the failure, so a caller can look at the settings stored
    // before it. Without `out` it is destroyed on return.
    if (out) *out = std::move(o);
    return e;
  }
  int builds_ = 0;
};

// The expected flags are filled by position, in the order declared here. The "nothing set" row
// gives the defaults: everything on except the USB switch.
struct FlagCase {
  const char* what;
  const char* tables;  // JSON object: keyword -> rows
  bool ota_support, ota_bin_output, boot_upgrade_support, usb_switch, fwu_encrypt;
};

// NO and YES count only in upper case, once surrounding white space is gone. OTA_SUPPORT NO clears
// the output flag as well, and OTA_BIN_OUTPUT can clear that flag but not restore it. A table with
// two rows counts as unset, even if they agree. FWU_ENCRYPT is reduced to an integer and is off
// only for 0, so 0.7 becomes 0 and turns it off while 1.5 becomes 1 and leaves it on.
TEST_F(SettingsTest, FlagSettingsCompareExactlyAfterTrimming) {
  const FlagCase cases[] = {
      {"nothing set", R"({})", true, true, true, false, true},
      {"' NO ' turns OTA off", R"({"OTA_SUPPORT": [[" NO "]]})", false, false, true, false, true},
      {"'no' changes nothing", R"({"OTA_SUPPORT": [["no"]]})", true, true, true, false, true},
      {"'No' changes nothing", R"({"OTA_SUPPORT": [["No"]]})", true, true, true, false, true},
      {"output YES does not undo", R"({"OTA_SUPPORT": [["NO"]], "OTA_BIN_OUTPUT": [["YES"]]})", false, false, true,
       false, true},
      {"output NO alone", R"({"OTA_BIN_OUTPUT": [["\tNO\n"]]})", true, false, true, false, true},
      {"two identical rows ignored", R"({"OTA_SUPPORT": [["NO"], ["NO"]]})", true, true, true, false, true},
      {"boot NO", R"({"BOOT_UPGRADE_SUPPORT": [["NO"]]})", true, true, false, false, true},
      {"switch 'yes' stays off", R"({"USB_VRDL_PROTOCOL_SWITCH": [["yes"]]})", true, true, true, false, true},
      {"switch YES", R"({"USB_VRDL_PROTOCOL_SWITCH": [[" YES\r\n"]]})", true, true, true, true, true},
      {"encrypt ' 0 '", R"({"FWU_ENCRYPT": [[" 0 "]]})", true, true, true, false, false},
      {"encrypt 0", R"({"FWU_ENCRYPT": [[0]]})", true, true, true, false, false},
      {"encrypt '-00'", R"({"FWU_ENCRYPT": [["-00"]]})", true, true, true, false, false},
      {"encrypt 0.7 truncates to 0", R"({"FWU_ENCRYPT": [[0.7]]})", true, true, true, false, false},
      {"encrypt 1", R"({"FWU_ENCRYPT": [[1]]})", true, true, true, false, true},
      {"encrypt 2", R"({"FWU_ENCRYPT": [[2]]})", true, true, true, false, true},
      {"encrypt '+3'", R"({"FWU_ENCRYPT": [["+3"]]})", true, true, true, false, true},
      {"encrypt 1.5", R"({"FWU_ENCRYPT": [[1.5]]})", true, true, true, false, true},
  };
  int i = 0;
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto o = parse_with(json::parse(c.tables), "flags" + std::to_string(i++));
    // All five flags are compared in every case, so a keyword that changes a flag it should not
    // touch is caught too.
    EXPECT_EQ(o->ota_support, c.ota_support);
    EXPECT_EQ(o->ota_bin_output, c.ota_bin_output);
    EXPECT_EQ(o->boot_upgrade_support, c.boot_upgrade_support);
    EXPECT_EQ(o->usb_vrdl_protocol_switch, c.usb_switch);
    EXPECT_EQ(o->fwu_encrypt, c.fwu_encrypt);
  }
}

// Commas separate the parts, and a part splits at its colons or, if it has none, at its equals
// signs. Only a split into exactly two pieces is kept: "a=b=c" and "x:1:2" give three and are
// dropped, while "k=v:w" splits at the colon into "k=v" and "w". Both pieces are trimmed, and pure
// digits become integers, keys included. A repeated key takes the last value, so "a:1,,a:007"
// gives 7. Signs, decimal points and values too large for a long long stay text.
TEST_F(SettingsTest, VersionTextBecomesATableOfPairs) {
  struct Case {
    const char* text;
    SettingDict want;
  };
  const Case cases[] = {
      {"major:1, minor=02,name: rel", {{t("major"), n(1)}, {t("minor"), n(2)}, {t("name"), t("rel")}}},
      {"a=b=c,d:e", {{t("d"), t("e")}}},
      {"x:1:2", {}},
      {"k=v:w", {{t("k=v"), t("w")}}},
      {"12:34", {{n(12), n(34)}}},
      {"a:1,,a:007", {{t("a"), n(7)}}},
      {"big:99999999999999999999", {{t("big"), t("99999999999999999999")}}},
      {"v: -1, w:1.5, e:", {{t("v"), t("-1")}, {t("w"), t("1.5")}, {t("e"), t("")}}},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The nested arrays make one row of one cell, the shape in which a keyword table holds a
    // single setting.
    auto o = parse_with(json{{"FW_VERSION", json::array({json::array({c.text})})}}, "v" + std::to_string(i++));
    EXPECT_EQ(o->fw_version_dict, c.want);
  }
  // The log covers all the packages parsed above, and just the first case yields this dictionary,
  // so one match means it was logged once. Text is quoted and integers are bare.
  EXPECT_EQ(count_lines(log_text(), "{'major': 1, 'minor': 2, 'name': 'rel'}"), 1);
}

// Unlike the version text, an empty entry between two commas is kept here as empty text, so later
// entries hold their positions. Trimming and digit conversion work the same: " 7" becomes the
// integer 7.
TEST_F(SettingsTest, FileKeyTextBecomesAList) {
  auto o = parse_with(json::parse(R"({"OTA_FILE_KEY": [["a, 7,,b"]]})"));
  EXPECT_EQ(o->ota_file_name_list, (SettingList{t("a"), n(7), t(""), t("b")}));
}

TEST_F(SettingsTest, StoredValuesKeepTheirKind) {
  auto o = parse_with(json::parse(R"({"UPGRADE_BAUDRATE": [["921600"]],
                                      "FW_COMPRESS": [["LZ4", 80, 12.5, 4096.0, "YES"]]})"));
  // std::get throws if the variant holds another kind, so these lines check the kind as well as
  // the value.
  EXPECT_EQ(std::get<std::string>(o->upgrade_baudrate), "921600");
  EXPECT_DOUBLE_EQ(o->fw_compress_ratio, 0.8);
  EXPECT_EQ(std::get<double>(o->compress_reserved_size), 12.5);
  EXPECT_EQ(std::get<double>(o->compress_unit), 4096.0);
  EXPECT_EQ(o->checked_compress_unit(), 4096u);
}

// The type is compared after trimming and without regard to case, so " zlib " still selects
// zlib_compress. The verify column is trimmed too but must be upper case YES, and otherwise no
// decompressor is set. Two rows behave like no row, which selects the lib_entry1 pair.
TEST_F(SettingsTest, CompressionSettingsChooseTheCodecs) {
  struct Case {
    const char* what;
    const char* tables;
    const char* compressor;
    const char* decompressor;  // "" for none
  };
  const Case cases[] = {
      {"no row", R"({})", "lib_entry1_c", "lib_entry1_d"},
      {"two rows", R"({"FW_COMPRESS": [["ZLIB", 80, 0, 16384, "YES"], ["ZLIB", 90, 0, 16384, "YES"]]})",
       "lib_entry1_c", "lib_entry1_d"},
      {"zlib verified", R"({"FW_COMPRESS": [["ZLIB", 80, 0, 16384, "YES"]]})", "zlib_compress", "lib_entry0_d"},
      {"' zlib ', 'yes'", R"({"FW_COMPRESS": [[" zlib ", 80, 0, 16384, "yes"]]})", "zlib_compress", ""},
      {"other type verified", R"({"FW_COMPRESS": [["LZ4", 80, 0, 16384, " YES "]]})", "lib_entry1_c",
       "lib_entry1_d"},
      {"other type, not verified", R"({"FW_COMPRESS": [["LZ4", 80, 0, 16384, "NO"]]})", "lib_entry1_c", ""},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto o = parse_with(json::parse(c.tables), "codec" + std::to_string(i++));
    EXPECT_EQ(o->compress_entry.name, c.compressor);
    EXPECT_EQ(o->decompress_entry.name, c.decompressor);
    // Callers can test the entry itself for presence, so its truth value has to agree with its
    // name: an empty expected name demands an entry that tests false.
    EXPECT_EQ(static_cast<bool>(o->decompress_entry), *c.decompressor != '\0');
  }
}

TEST_F(SettingsTest, ZlibCodecsRoundTrip) {
  auto o = parse_with(json::parse(R"({"FW_COMPRESS": [["ZLIB", 80, 0, 16384, "YES"]]})"));
  Bytes src = testpkg::pattern(5000, 4);
  Bytes packed(6000);
  // The length goes in as the capacity, 6000, and comes out as the number of bytes written. That
  // result is then the input size for decompression; passing 6000 would feed it the unused tail as
  // well.
  std::uint32_t len = static_cast<std::uint32_t>(packed.size());
  ASSERT_EQ(o->compress_entry(packed.data(), &len, src.data(), static_cast<int>(src.size())), 0);
  // The output has exactly the 5000 bytes of the source, so decompression must succeed without
  // spare room.
  Bytes back(src.size());
  std::uint32_t back_len = static_cast<std::uint32_t>(back.size());
  ASSERT_EQ(o->decompress_entry(back.data(), &back_len, packed.data(), static_cast<int>(len)), 0);
  EXPECT_EQ(back_len, src.size());
  EXPECT_EQ(back, src);
}

// Columns count from 0, so the verify flag, the fifth cell, is column 4. Kinds are not converted
// for text and number columns: the text "80" is refused as a ratio although it is all digits.
// FWU_ENCRYPT does accept text, but only a decimal integer, so "0x10" and empty text fail with a
// different message from a null.
TEST_F(SettingsTest, BadValuesFailNamingKeywordAndColumn) {
  struct Case {
    const char* tables;
    const char* error;
  };
  const Case cases[] = {
      {R"({"OTA_SUPPORT": [[1]]})", "OTA_SUPPORT column 0: expected text, found an integer"},
      {R"({"OTA_BIN_OUTPUT": [[null]]})", "OTA_BIN_OUTPUT column 0: expected text, found no value"},
      {R"({"USB_VRDL_PROTOCOL_SWITCH": [[{"blob_hex": "59"}]]})",
       "USB_VRDL_PROTOCOL_SWITCH column 0: expected text, found a blob"},
      {R"({"FW_VERSION": [[2.5]]})", "FW_VERSION column 0: expected text, found a real number"},
      {R"({"OTA_FILE_KEY": [[7]]})", "OTA_FILE_KEY column 0: expected text, found an integer"},
      {R"({"FW_COMPRESS": [[5, 80, 0, 16384, "YES"]]})", "FW_COMPRESS column 0: expected text"},
      {R"({"FW_COMPRESS": [["ZLIB", 80, 0, 16384, 1]]})", "FW_COMPRESS column 4: expected text"},
      {R"({"FW_COMPRESS": [["ZLIB", "80", 0, 16384, "YES"]]})", "FW_COMPRESS column 1: expected a number, found text"},
      {R"({"FWU_ENCRYPT": [["0x10"]]})", "FWU_ENCRYPT column 0: '0x10' is not an integer"},
      {R"({"FWU_ENCRYPT": [[""]]})", "FWU_ENCRYPT column 0: '' is not an integer"},
      {R"({"FWU_ENCRYPT": [[null]]})", "FWU_ENCRYPT column 0: expected an integer, found no value"},
  };
  for (const Case& c : cases) EXPECT_THAT(parse_error(json::parse(c.tables)), HasSubstr(c.error)) << c.tables;
}

// The row has four cells, so columns 0 to 3 are read and stored before column 4 fails. The ratio
// 50 is already 0.5 and the unit already 2048, which shows that a failed parse does not roll back.
TEST_F(SettingsTest, ShortCompressionRowFailsAfterTheColumnsBeforeIt) {
  std::unique_ptr<BaseImgcraft> o;
  EXPECT_THAT(parse_error(json::parse(R"({"FW_COMPRESS": [["ZLIB", 50, 1, 2048]]})"), &o), HasSubstr("column 4 is outside"));
  EXPECT_DOUBLE_EQ(o->fw_compress_ratio, 0.5);
  EXPECT_EQ(std::get<long long>(o->compress_unit), 2048);
}

TEST_F(SettingsTest, MissingKeywordTableFailsWithTheDatabaseError) {
  PackageParts parts = testpkg::full_package();
  // ota_support is true by default, so setting it to NO leaves a visible trace that this table was
  // read before the missing one stopped the parse.
  parts.table("OTA_SUPPORT", json::array({json::array({"NO"})}));
  // The table is removed altogether, not emptied: no rows means an unset keyword, but no table is
  // a database error.
  parts.manifest["tables"].erase("OTA_FILE_KEY");
  auto o = object(build(parts));
  o->InitMaker(packkit::tomewell_path());
  // The exception is caught by hand because its kind is checked along with its text.
  try {
    o->ParseFW();
    FAIL() << "ParseFW succeeded without OTA_FILE_KEY";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), "DatabaseError");
    EXPECT_THAT(e.what(), HasSubstr("OTA_FILE_KEY"));
  }
  EXPECT_FALSE(o->ota_support);  // settings read before the failure stay set
}

// The reference is zlib's own one-shot compress2, and the method must match it byte for byte. The
// three buffers then cover ample room, an exact fit and one byte too few.
TEST(ZlibCompressTest, EqualsOneStreamAtTheDefaultLevelAndNeverOverflows) {
  Logger log;
  // The object is used without opening or parsing a package; the codec needs no settings.
  BaseImgcraft o("fw.pkg", 0, log);
  Bytes src = testpkg::pattern(20000, 5);
  uLongf want_len = compressBound(src.size());
  Bytes want(want_len);
  ASSERT_EQ(compress2(want.data(), &want_len, src.data(), src.size(), Z_DEFAULT_COMPRESSION), Z_OK);
  want.resize(want_len);

  Bytes roomy(compressBound(src.size()) + 10, 0xEE);
  std::uint32_t cap = static_cast<std::uint32_t>(roomy.size());
  ASSERT_EQ(o.zlib_compress(roomy.data(), &cap, src.data(), static_cast<int>(src.size())), 0);
  EXPECT_EQ(Bytes(roomy.begin(), roomy.begin() + cap), want);

  Bytes exact(want.size(), 0xEE);
  // The capacity is set again before each call because the previous one overwrote it with the
  // packed length.
  cap = static_cast<std::uint32_t>(want.size());
  EXPECT_EQ(o.zlib_compress(exact.data(), &cap, src.data(), static_cast<int>(src.size())), 0);
  EXPECT_EQ(cap, want.size());
  EXPECT_EQ(exact, want);

  // With one byte too few, the call must fail, leave the length as it was and write nothing at
  // all, not even inside the permitted capacity. The final comparison covers the whole buffer for
  // that reason.
  Bytes tight(want.size() - 1 + 8, 0xEE);  // a guard past the capacity too
  cap = static_cast<std::uint32_t>(want.size() - 1);
  EXPECT_NE(o.zlib_compress(tight.data(), &cap, src.data(), static_cast<int>(src.size())), 0);
  EXPECT_EQ(cap, want.size() - 1);
  EXPECT_EQ(tight, Bytes(want.size() - 1 + 8, 0xEE));
}

TEST(CompressUnitTest, CheckedSegmentSizeIsOneToTheBufferSize) {
  Logger log;
  BaseImgcraft o("fw.pkg", 0, log);
  struct Case {
    CellValue stored;
    // 0 can mark a refusal because no accepted size is 0.
    std::size_t want;  // 0: refused
  };
  // The limits are inclusive: 1 and CN_PAKET_SIZE pass, and one more is refused. A real number is
  // accepted if it converts to a size in range, so 2048.0 passes while 0.5 fails. Text is refused
  // even when it is all digits, and so is an empty cell.
  const Case cases[] = {
      {16384LL, 16384},
      {1LL, 1},
      {static_cast<long long>(CN_PAKET_SIZE), CN_PAKET_SIZE},
      {2048.0, 2048},
      {0LL, 0},
      {-16LL, 0},
      {static_cast<long long>(CN_PAKET_SIZE) + 1, 0},
      {0.5, 0},
      {std::string("16384"), 0},
      {CellValue{}, 0},
  };
  for (const Case& c : cases) {
    // The field is assigned directly, since the check is made when the size is asked for and not
    // when the setting is stored.
    o.compress_unit = c.stored;
    if (c.want) {
      EXPECT_EQ(o.checked_compress_unit(), c.want);
    } else {
      EXPECT_THAT(error_of([&] { o.checked_compress_unit(); }), HasSubstr("FW_COMPRESS column 3"));
    }
  }
}

TEST(SettingTextTest, TrimsTheSixWhiteSpaceCharactersOnly) {
  EXPECT_EQ(trim_setting(" \t\r\n\v\fNO \t\r\n\v\f"), "NO");
  EXPECT_EQ(trim_setting("\xC2\xA0NO"), "\xC2\xA0NO");  // no-break space is not white space here
  EXPECT_EQ(trim_setting("   "), "");
  // Only the letters a to z change: the leading space stays, and so do both bytes of the accented
  // letter.
  EXPECT_EQ(ascii_upper(" zlib\xC3\xA9"), " ZLIB\xC3\xA9");
  EXPECT_EQ(digit_string_value("007"), 7);
  // This is the largest long long. One more gives no value instead of wrapping, just as the
  // oversized version number above stays text.
  EXPECT_EQ(digit_string_value("9223372036854775807"), 9223372036854775807LL);
  EXPECT_EQ(digit_string_value("9223372036854775808"), std::nullopt);
  EXPECT_EQ(digit_string_value("\xD9\xA1"), std::nullopt);  // a non-ASCII digit
  EXPECT_EQ(digit_string_value(""), std::nullopt);
}

}  // namespace
}  // namespace vrdl::imgtest

// Segment compression and the recovery image through the firmware object:
// the codecs and unit that the package's FW_COMPRESS chooses, and whether
// the package asks for a recovery image at all.
#include <gtest/gtest.h>

#include "imgcraft_fixture.h"
#include "testkit/bytes.h"
#include "recovery_fixture.h"

namespace vrdl::imgtest {
namespace {

using rectest::firmware_like;
using rectest::padded;
using recovery_reader::SegmentFormat;

class RecoveryObjectTest : public ImgcraftTest {
 protected:
  // The full package (ZLIB, unit 16384, verified; one RECOVERY_IM row) with
  // `tables` replaced.
  std::unique_ptr<BaseImgcraft> parse_with(const json& tables) {
    // A table named here loses all its rows from the full package, so an empty array leaves it
    // with none. The counter gives each build within a test its own name, pkg1, pkg2 and so on.
    PackageParts parts = testpkg::full_package();
    for (const auto& [kw, rows] : tables.items()) parts.table(kw, rows);
    return parsed(build(parts, "pkg" + std::to_string(++builds_)));
  }
  int builds_ = 0;
};

TEST_F(RecoveryObjectTest, RecoveryImageOfThePackagesCodec) {
  struct Case {
    const char* what;
    const char* tables;
    SegmentFormat format;
  };
  // Each case leaves exactly one row in both FW_COMPRESS and RECOVERY_IM, which is enough for an
  // image to be built; a RECOVERY_IM row of NO does not suppress it. At unit 16384 the input makes
  // 3 segments, at 4096 it makes 10.
  const Case cases[] = {
      {"ZLIB, verified", R"({})", SegmentFormat::ZLIB},
      {"ZLIB, not verified", R"({"FW_COMPRESS": [["ZLIB", 80, 0, 16384, "NO"]]})", SegmentFormat::ZLIB},
      {"other type: the native pair", R"({"FW_COMPRESS": [["LZ4", 100, 0, 4096, "YES"]]})", SegmentFormat::LZ4},
      {"the row is not read", R"({"RECOVERY_IM": [["NO"]]})", SegmentFormat::ZLIB},
  };
  const Bytes input = firmware_like(40000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto o = parse_with(json::parse(c.tables));
    std::optional<Bytes> rec = o->build_recover_disk(input);
    ASSERT_TRUE(rec);
    auto r = recovery_reader::read_recovery(*rec, c.format);
    ASSERT_EQ(r.fault, "");
    EXPECT_EQ(r.image.data, input);
    // std::get throws if the parsed cell holds anything but an integer, so this also pins the
    // cell's type.
    EXPECT_EQ(r.image.unit, std::get<long long>(o->compress_unit));
    // What follows the 64-byte head must be byte for byte what compress gives for the same input,
    // so compression has to be deterministic.
    EXPECT_EQ(Bytes(rec->begin() + 64, rec->end()), o->compress(input));
  }
}

TEST_F(RecoveryObjectTest, PackageThatAsksForNoRecoveryImageGetsNone) {
  // Zero rows or two rows in either table yield no image, even when the two rows are identical.
  const char* cases[] = {
      R"({"RECOVERY_IM": []})",
      R"({"RECOVERY_IM": [["YES"], ["YES"]]})",
      R"({"FW_COMPRESS": [["ZLIB", 80, 0, 16384, "YES"], ["ZLIB", 80, 0, 16384, "YES"]]})",
      R"({"FW_COMPRESS": []})",
  };
  for (const char* tables : cases) {
    SCOPED_TRACE(tables);
    auto o = parse_with(json::parse(tables));
    EXPECT_EQ(o->build_recover_disk(firmware_like(1000)), std::nullopt);
    // Nothing is checked when nothing is built, an empty image included.
    EXPECT_EQ(o->build_recover_disk({}), std::nullopt);
  }
}

TEST_F(RecoveryObjectTest, DecompressFollowsThePackagesVerification) {
  const Bytes input = firmware_like(3 * 16384 + 5);
  auto verified = parse_with(json::object());
  // The image does not record the input's exact length, so decompress returns it with the zero
  // padding: 49157 bytes come back as 49184, the next multiple of 32.
  EXPECT_EQ(verified->decompress(verified->compress(input)), padded(input));

  // Turning verification off still lets compress produce a readable image, but decompress must
  // refuse it with an error that names the setting. The value is lower case here, unlike the NO
  // used above.
  auto unverified = parse_with(json::parse(R"({"FW_COMPRESS": [["ZLIB", 80, 0, 16384, "no"]]})"));
  const Bytes image = unverified->compress(input);
  EXPECT_EQ(recovery_reader::read_compressed(image, SegmentFormat::ZLIB).data, input);
  std::string e = error_of([&] { unverified->decompress(image); });
  EXPECT_NE(e.find("FW_COMPRESS"), std::string::npos) << e;
}

TEST_F(RecoveryObjectTest, FailuresReachTheCaller) {
  auto o = parse_with(json::object());
  EXPECT_EQ(error_of([&] { o->build_recover_disk(testkit::noise(2 * 16384, 9)); }), "compress failed 1");
  EXPECT_EQ(error_of([&] { o->build_recover_disk({}); }), "build_recover_disk: the firmware image is empty");

  // Before the math library is loaded no compressor is bound.
  auto fresh = object(build(testpkg::full_package(), "fresh"));
  EXPECT_NE(error_of([&] { fresh->compress(firmware_like(100)); }), "");
}

TEST_F(RecoveryObjectTest, UnitOfThePackageSetting) {
  struct Case {
    CellValue unit;
    bool accepted;
  };
  // A whole number is accepted as an integer or a floating-point cell. Zero, negative and
  // fractional values, text and an empty cell are refused.
  const Case cases[] = {
      {16384LL, true},         {4096.0, true},  {0LL, false}, {-16384LL, false}, {16384.5, false},
      {0.0, false},            {std::string("16384"), false}, {CellValue{}, false},
  };
  auto o = parse_with(json::object());
  const Bytes input = firmware_like(20000);
  for (const Case& c : cases) {
    // The unit is replaced after parsing on the same object, so compress has to check the current
    // value on every call.
    o->compress_unit = c.unit;
    if (c.accepted) {
      EXPECT_EQ(recovery_reader::read_compressed(o->compress(input), SegmentFormat::ZLIB).data, input);
      continue;
    }
    std::string e = error_of([&] { o->compress(input); });
    EXPECT_NE(e.find("FW_COMPRESS"), std::string::npos) << e;
  }
}

TEST_F(RecoveryObjectTest, CbytesCompare) {
  auto o = object(build(testpkg::full_package(), "plain"));
  const Bytes a = {1, 2, 3}, b = {1, 2, 4};
  EXPECT_TRUE(o->cbytes_compare(a, b, 0));
  EXPECT_TRUE(o->cbytes_compare(a, b, 2));
  // The arrays differ only at index 2, so comparing two bytes succeeds and comparing three fails.
  EXPECT_FALSE(o->cbytes_compare(a, b, 3));
  // A count beyond the three available bytes gives false even when both sides are the same array.
  EXPECT_FALSE(o->cbytes_compare(a, a, 4));
}

}  // namespace
}  // namespace vrdl::imgtest

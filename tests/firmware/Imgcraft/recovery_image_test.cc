// The recovery image as an independent reader sees it: head, magics, flag,
// size and checksum, then the compressed image behind it.
#include <gtest/gtest.h>

#include <cstring>

#include "Imgcraft/recovery_head.h"
#include "recovery_fixture.h"

namespace vrdl {
namespace {

class RecoveryImageTest : public ::testing::TestWithParam<SegmentFormat> {
 protected:
  Logger quiet{"", CRITICAL + 10, CRITICAL + 10};
};

INSTANTIATE_TEST_SUITE_P(Formats, RecoveryImageTest, ::testing::Values(SegmentFormat::LZ4, SegmentFormat::ZLIB),
                         [](const auto& info) { return std::string(name_of(info.param)); });

TEST_P(RecoveryImageTest, HeadAndImageAsAnIndependentReaderSeesThem) {
  for (std::size_t n : {1u, 100u, 40000u, 3u * 16384u + 5u}) {
    SCOPED_TRACE(n);
    const Bytes input = firmware_like(n, static_cast<std::uint32_t>(n));
    const Bytes rec = build_recovery_image(compressor(GetParam()), input, quiet);
    ASSERT_GE(rec.size(), 64u);
    EXPECT_EQ(std::memcmp(rec.data(), "QRZHHZRQ", 8), 0);
    auto r = recovery_reader::read_recovery(rec, GetParam());
    ASSERT_EQ(r.fault, "");
    EXPECT_EQ(r.img_size, rec.size() - 64);
    EXPECT_EQ(r.image.data, input);
    // The compressed image behind the head is what compress gives alone.
    EXPECT_EQ(Bytes(rec.begin() + 64, rec.end()), compress_segments(compressor(GetParam()), input, quiet));
  }
}

TEST_P(RecoveryImageTest, CompressFailuresPassThrough) {
  Bytes input = random_bytes(2 * 16384, 9);
  Error e = expect_error([&] { build_recovery_image(compressor(GetParam()), input, quiet); });
  EXPECT_STREQ(e.what(), "compress failed 1");
}

TEST(RecoveryImage, EmptyFirmwareImageIsRefused) {
  Logger quiet("", CRITICAL + 10, CRITICAL + 10);
  Error e = expect_error([&] { build_recovery_image(compressor(SegmentFormat::LZ4), {}, quiet); });
  EXPECT_EQ(e.kind(), "ValueError");
}

TEST(RecoveryImage, HeadRecordRoundTrip) {
  SYS_MIRROR_DATA_HEAD h;
  Bytes b(64);
  h.encode(b.data());
  EXPECT_EQ(b, Bytes(64, 0xFF));
  h.magic0 = SYS_MIRROR_DATA_HEAD::kMagic0;
  h.img_size = 0x01020304u;
  h.flag[47] = 0;
  h.encode(b.data());
  EXPECT_EQ(std::memcmp(b.data(), "QRZH", 4), 0);
  EXPECT_EQ(b[56], 4);
  EXPECT_EQ(b[55], 0);
  SYS_MIRROR_DATA_HEAD back = SYS_MIRROR_DATA_HEAD::decode(b.data());
  EXPECT_EQ(back.img_size, h.img_size);
  EXPECT_EQ(back.flag, h.flag);
  EXPECT_EQ(back.magic1, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace vrdl

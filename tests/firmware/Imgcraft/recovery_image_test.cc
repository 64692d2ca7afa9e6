// The recovery image as an independent reader sees it: head, magics, flag,
// size and checksum, then the compressed image behind it.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>

#include "Imgcraft/recovery_head.h"
#include "recovery_fixture.h"

namespace vrdl::rectest {
namespace {

// Runs its cases once per segment format, so LZ4 and zlib images pass the same checks. The
// logger's thresholds sit above CRITICAL to keep compression silent.
class RecoveryImageTest : public ::testing::TestWithParam<SegmentFormat> {
 protected:
  Logger quiet{"", CRITICAL + 10, CRITICAL + 10};
};

INSTANTIATE_TEST_SUITE_P(Formats, RecoveryImageTest, ::testing::Values(SegmentFormat::LZ4, SegmentFormat::ZLIB),
                         [](const auto& info) { return std::string(name_of(info.param)); });

TEST_P(RecoveryImageTest, HeadAndImageAsAnIndependentReaderSeesThem) {
  // With the default unit of 16384 these sizes give a lone short segment twice, then 40000 as two
  // full segments plus 7232 bytes, and 49157 as three full ones plus 5.
  for (std::size_t n : {1u, 100u, 40000u, 3u * 16384u + 5u}) {
    SCOPED_TRACE(n);
    const Bytes input = firmware_like(n, static_cast<std::uint32_t>(n));
    const Bytes image = compress_segments(compressor(GetParam()), input, quiet);
    const Bytes rec = recovery_image(image);
    ASSERT_GE(rec.size(), 64u);
    EXPECT_EQ(std::memcmp(rec.data(), "QRZHHZRQ", 8), 0);
    auto r = recovery_reader::read_recovery(rec, GetParam());
    ASSERT_EQ(r.fault, "");
    EXPECT_EQ(r.img_size, rec.size() - 64);
    EXPECT_EQ(r.image.data, input);
    EXPECT_EQ(Bytes(rec.begin() + 64, rec.end()), image);
  }
}

// 2^32 - 64 bytes of address space that is never read: img_size would not
// leave room for the head in 32 bits.
TEST(RecoveryImage, ImageBeyond32BitsIsRefusedBeforeAnythingIsRead) {
  const std::size_t size = 0x100000000ull - 64;
  // PROT_NONE makes a read of even one byte kill the process, so the refusal has to come from the
  // size alone.
  void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  Error e = expect_error([&] { recovery_image(ByteView(static_cast<std::uint8_t*>(p), size)); });
  EXPECT_EQ(e.kind(), "ValueError");
  munmap(p, size);
}

TEST(RecoveryImage, HeadRecordRoundTrip) {
  SYS_MIRROR_DATA_HEAD h;
  Bytes b(64);
  h.encode(b.data());
  EXPECT_EQ(b, Bytes(64, 0xFF));
  h.magic0 = SYS_MIRROR_DATA_HEAD::kMagic0;
  h.img_size = 0x01020304u;
  // The flag's 48 bytes start at offset 8, so its last index lands at 8 + 47 = 55, right before
  // img_size, whose low byte 0x04 comes first at 56.
  h.flag[47] = 0;
  h.encode(b.data());
  EXPECT_EQ(std::memcmp(b.data(), "QRZH", 4), 0);
  EXPECT_EQ(b[56], 4);
  EXPECT_EQ(b[55], 0);
  SYS_MIRROR_DATA_HEAD back = SYS_MIRROR_DATA_HEAD::decode(b.data());
  EXPECT_EQ(back.img_size, h.img_size);
  EXPECT_EQ(back.flag, h.flag);
  // magic1 was never set, so it must survive the round trip as erased-looking 0xFF bytes.
  EXPECT_EQ(back.magic1, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace vrdl::rectest

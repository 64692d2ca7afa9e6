// The compressed image: its layout as an independent reader sees it, round
// trips, verification of each segment, the refusal of hostile images, and
// the edges of the unit and the lengths.
#include <lz4.h>
#include <sys/mman.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>

#include "recovery_fixture.h"
#include "testkit/bytes.h"

namespace vrdl::rectest {
namespace {

constexpr std::uint32_t U = 16384;

class SegmentImageTest : public ::testing::TestWithParam<SegmentFormat> {
 protected:
  SegmentCompressor codec() const { return compressor(GetParam()); }
  Logger quiet{"", CRITICAL + 10, CRITICAL + 10};
};

// The last argument names the tests after the format, so a failure shows which codec it belongs
// to.
INSTANTIATE_TEST_SUITE_P(Formats, SegmentImageTest, ::testing::Values(SegmentFormat::LZ4, SegmentFormat::ZLIB),
                         [](const auto& info) { return std::string(name_of(info.param)); });

TEST_P(SegmentImageTest, LayoutAsAnIndependentReaderSeesIt) {
  struct Case {
    std::size_t length;
    std::uint32_t segments;
    std::uint32_t last;
  };
  // 40000 = 2 * 16384 + 7232 gives three segments. 32768 is an exact multiple and gets two, with
  // no empty third one.
  for (Case c : {Case{32768, 2, U}, Case{40000, 3, 7232}, Case{100, 1, 100}, Case{U, 1, U}}) {
    SCOPED_TRACE(c.length);
    const Bytes input = firmware_like(c.length);
    const Bytes image = compress_segments(codec(), input, quiet);
    auto r = recovery_reader::read_compressed(image, GetParam());
    ASSERT_EQ(r.fault, "");
    EXPECT_EQ(r.count, c.segments);
    EXPECT_EQ(r.unit, U);
    EXPECT_EQ(r.segments.back().size(), c.last);
    EXPECT_EQ(r.data, input);
    std::size_t sum = 0;
    for (auto C : r.lengths) sum += C;
    // Count and unit take 8 bytes and each segment length 4; the segments follow without gaps and
    // the whole is rounded up to 32. For three segments the data starts at 20.
    EXPECT_EQ(image.size(), (8 + 4 * c.segments + sum + 31) / 32 * 32);
  }
}

TEST_P(SegmentImageTest, DecompressGivesTheInputPaddedTo32) {
  // The sizes lie on both sides of 32 and of the unit. The output is rounded up to 32, so 16385
  // bytes come back as 16416 and a caller who needs the true length has to keep it elsewhere.
  for (std::size_t n : {1u, 31u, 32u, U - 1, U, U + 1, 3 * U + 5}) {
    SCOPED_TRACE(n);
    const Bytes input = firmware_like(n, static_cast<std::uint32_t>(n));
    const Bytes image = compress_segments(codec(), input, quiet);
    EXPECT_EQ(decompress_segments(codec().decompress_entry, image, quiet), padded(input));
  }
}

// A last segment of a few bytes grows under both codecs (LZ4: n + 1 bytes,
// zlib: n + 11); it gets the capacity of a whole unit, as every segment does.
TEST_P(SegmentImageTest, ShortLastSegmentsCompress) {
  for (std::size_t tail : {1u, 5u, 12u}) {
    SCOPED_TRACE(tail);
    Bytes input = firmware_like(U);
    const Bytes noise = testkit::noise(tail, 5);
    input.insert(input.end(), noise.begin(), noise.end());
    const Bytes image = compress_segments(codec(), input, quiet);
    auto r = recovery_reader::read_compressed(image, GetParam());
    ASSERT_EQ(r.fault, "");
    EXPECT_GT(r.lengths.back(), tail);
    EXPECT_EQ(r.data, input);
  }
}

TEST_P(SegmentImageTest, FullSegmentThatDoesNotFitItsUnitFailsNamingIt) {
  LogFile lf;
  Bytes input = firmware_like(U);
  Bytes noise = testkit::noise(U, 3);
  input.insert(input.end(), noise.begin(), noise.end());
  Error e = expect_error([&] { compress_segments(codec(), input, lf.log); });
  EXPECT_STREQ(e.what(), "compress failed 1");
  EXPECT_NE(lf.text().find("segment 1 at offset 16384: 16384 bytes do not fit the capacity of 16384 bytes"),
            std::string::npos)
      << lf.text();
}

TEST_P(SegmentImageTest, EmptyInputGivesTheEmptyImage) {
  const Bytes image = compress_segments(codec(), {}, quiet);
  Bytes expected(32, 0);
  put_le32(expected.data() + 4, U);
  EXPECT_EQ(image, expected);
  EXPECT_EQ(decompress_segments(codec().decompress_entry, image, quiet), Bytes{});
}

TEST_P(SegmentImageTest, WithoutVerificationCompressStillWorksAndDecompressRefuses) {
  SegmentCompressor c = codec();
  // An empty codec switches off the check after compressing. Decompressing cannot do without one
  // and names FW_COMPRESS in its error.
  c.decompress_entry = SegmentCodec();
  const Bytes input = firmware_like(40000);
  const Bytes image = compress_segments(c, input, quiet);
  EXPECT_EQ(recovery_reader::read_compressed(image, GetParam()).data, input);
  Error e = expect_error([&] { decompress_segments(SegmentCodec(), image, quiet); });
  EXPECT_EQ(e.kind(), "ValueError");
  EXPECT_NE(std::string(e.what()).find("FW_COMPRESS"), std::string::npos);
}

TEST(SegmentImage, ZlibSegmentsAreStreamsThatPlainUncompressExpands) {
  Logger quiet("", CRITICAL + 10, CRITICAL + 10);
  const Bytes input = firmware_like(40000);
  const Bytes image = compress_segments(compressor(SegmentFormat::ZLIB), input, quiet);
  std::size_t at = 8 + 4 * 3;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::uint32_t C = get_le32(image.data() + 8 + 4 * i);
    const std::size_t S = i < 2 ? U : 7232;
    Bytes out(S);
    // uncompress takes the capacity in n and leaves the size there, so n has to be set anew for
    // each segment.
    uLongf n = S;
    ASSERT_EQ(uncompress(out.data(), &n, image.data() + at, C), Z_OK) << i;
    EXPECT_EQ(n, S);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), input.begin() + static_cast<std::ptrdiff_t>(i * U))) << i;
    at += C;
  }
}

TEST(SegmentImage, LogsTheSplitEachSegmentAndTheHead) {
  LogFile lf;
  SegmentCompressor c = compressor(SegmentFormat::LZ4);
  const Bytes input = firmware_like(40000);
  const Bytes image = compress_segments(c, input, lf.log);
  decompress_segments(c.decompress_entry, image, lf.log);
  const std::string log = lf.text();
  const std::uint32_t C2 = get_le32(image.data() + 16);
  // The head and the three lengths take 20 bytes and count in the logged total; the padding to 32
  // does not.
  const std::size_t total = 20 + get_le32(image.data() + 8) + get_le32(image.data() + 12) + C2;
  for (std::string line :
       {std::string("Split input data to 3 section"), "Compress data from 7232B->" + std::to_string(C2) + "B",
        "Compress data from 40000B->" + std::to_string(total) + "B",
        std::string("total compress segment num: 3, compress unit 16384"),
        std::string("Compress data start at offset: 20")})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

// Fake codecs around the real LZ4 pair: each breaks the contract one way.
struct FakeCase {
  const char* name;
  SegmentCodec compress_entry;
  SegmentCodec decompress_entry;
  // The number in the message is the codec's result. With 0 the decoder reported success and the
  // comparison with the input failed.
  const char* error;
};

TEST(SegmentImage, VerificationCatchesEveryWrongExpansion) {
  Logger quiet("", CRITICAL + 10, CRITICAL + 10);
  const NumassistCodecs& n = native_codecs();
  // Writes and reports only half of what the segment expands to: the check
  // buffer still holds the previous segment's bytes past that point.
  SegmentCodecFn truncating = [&](std::uint8_t* dst, std::uint32_t* len, const std::uint8_t* src, int src_len) {
    Bytes full(*len);
    std::uint32_t got = *len;
    int rc = n.lib_entry1_d(full.data(), &got, src, src_len);
    *len = got / 2;
    std::memcpy(dst, full.data(), *len);
    return rc;
  };
  SegmentCodecFn flipping = [&](std::uint8_t* dst, std::uint32_t* len, const std::uint8_t* src, int src_len) {
    int rc = n.lib_entry1_d(dst, len, src, src_len);
    // The size stays right and one bit of the last byte changes, so 0xFF becomes 0xFE and only a
    // comparison up to the very end finds it.
    dst[*len - 1] ^= 1;
    return rc;
  };
  SegmentCodecFn failing_decoder = [](std::uint8_t*, std::uint32_t*, const std::uint8_t*, int) { return 3; };
  SegmentCodecFn failing_encoder = [](std::uint8_t*, std::uint32_t*, const std::uint8_t*, int) { return 1; };
  const SegmentCodec lz4c("lib_entry1_c", n.lib_entry1_c), lz4d("lib_entry1_d", n.lib_entry1_d);
  const FakeCase cases[] = {
      {"truncating decoder", lz4c, {"fake", truncating}, "decompress failed 0"},
      {"decoder with a wrong byte", lz4c, {"fake", flipping}, "decompress failed 0"},
      {"failing decoder", lz4c, {"fake", failing_decoder}, "decompress failed 3"},
      {"failing encoder", {"fake", failing_encoder}, lz4d, "compress failed 1"},
  };
  // Erased storage: two segments of 0xFF, so stale bytes match.
  const Bytes input(2 * U, 0xFF);
  for (const FakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    SegmentCompressor codec{c.compress_entry, c.decompress_entry, U};
    Error e = expect_error([&] { compress_segments(codec, input, quiet); });
    EXPECT_STREQ(e.what(), c.error);
  }
}

// A valid LZ4 image of three segments (U 16384, 40000 bytes) to spoil.
Bytes good_image() {
  Logger quiet("", CRITICAL + 10, CRITICAL + 10);
  // In this image the count is at byte 0, the unit at 4, the three compressed lengths at 8, 12 and
  // 16, and the data begins at 20; the tests below spoil it by these offsets.
  return compress_segments(compressor(SegmentFormat::LZ4), firmware_like(40000), quiet);
}

TEST(SegmentImage, HostileImagesAreRefusedBeforeDecoding) {
  struct Case {
    const char* name;
    Bytes image;
  };
  std::vector<Case> cases;
  auto spoil = [&](const char* name, std::size_t at, std::uint32_t value) {
    Bytes b = good_image();
    put_le32(b.data() + at, value);
    cases.push_back({name, b});
  };
  cases.push_back({"shorter than the head", Bytes(7, 0)});
  spoil("unit 0", 4, 0);
  spoil("unit above the codecs' int", 4, 0x80000000u);
  // 4 * 0x40000000 is 2^32, which a 32-bit product would turn into 0, so the size of the table has
  // to be computed in a wider type.
  spoil("table past the end", 0, 0x40000000u);
  spoil("compressed length 0", 8, 0);
  spoil("compressed length above the unit", 8, U + 1);
  // 0x4000 equals the unit and so passes the limit on a single length, but the last segment comes
  // from only 7232 bytes, so the segments together run past the end.
  spoil("segments past the end", 16, 0x4000);
  {
    Bytes b = good_image();
    put_le32(b.data() + 4, 0x7FFFFFFFu);  // 3 x (2^31 - 1) > 2^32 - 1
    cases.push_back({"count times unit beyond 32 bits", b});
  }
  {
    // The image of 300 bytes in units of 100, relabelled with the unit 200:
    // the first segment expands to 100 bytes, not 200.
    Logger quiet("", CRITICAL + 10, CRITICAL + 10);
    Bytes b = compress_segments(compressor(SegmentFormat::LZ4, 100), firmware_like(300), quiet);
    put_le32(b.data() + 4, 200);
    cases.push_back({"segment shorter than the unit", b});
  }
  {
    // One LZ4 block that expands to nothing: a bare token.
    Bytes b(32, 0);
    put_le32(b.data(), 1);
    put_le32(b.data() + 4, U);
    // The one data byte, at 12, stays 0: an LZ4 token without literals. Nothing comes out of it,
    // and a segment that expands to nothing is refused even as the last one, which may be shorter
    // than the unit.
    put_le32(b.data() + 8, 1);
    cases.push_back({"last segment expands to nothing", b});
  }
  Logger quiet("", CRITICAL + 10, CRITICAL + 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error e = expect_error([&] { decompress_segments(lz4_decoder(), c.image, quiet); });
    EXPECT_EQ(e.kind(), "ValueError");
    // rfind with position 0 tests whether the text starts with the prefix, which separates a
    // malformed image from a decoder failure.
    EXPECT_EQ(std::string(e.what()).rfind("compressed image malformed: ", 0), 0u) << e.what();
  }
}

TEST(SegmentImage, CorruptSegmentFailsWithTheDecoderResult) {
  Logger quiet("", CRITICAL + 10, CRITICAL + 10);
  Bytes b = good_image();
  // The head and the length table in the first 20 bytes stay as they were, so the image passes the
  // checks on its layout and the failure comes from the decoder, with its result 1.
  std::fill(b.begin() + 20, b.begin() + 60, 0xF0);
  Error e = expect_error([&] { decompress_segments(lz4_decoder(), b, quiet); });
  EXPECT_STREQ(e.what(), "decompress failed 1");
}

// decompress follows the image's own unit, also one far beyond what the
// package uses: the largest unit decodes through a work buffer.
TEST(SegmentImage, DecompressUsesTheImagesOwnUnit) {
  Logger quiet("", CRITICAL + 10, CRITICAL + 10);
  // With unit 100 the 250 bytes make segments of 100, 100 and 50; with 0x7FFFFFFF they make one.
  // In both cases 256 bytes come back.
  for (std::uint32_t unit : {100u, 0x7FFFFFFFu}) {
    SCOPED_TRACE(unit);
    const Bytes input = firmware_like(250);
    const Bytes image = compress_segments(compressor(SegmentFormat::LZ4, unit), input, quiet);
    EXPECT_EQ(get_le32(image.data() + 4), unit);
    EXPECT_EQ(decompress_segments(lz4_decoder(), image, quiet), padded(input));
  }
}

TEST(SegmentImage, UnitOutsideTheCodecsRangeIsRefused) {
  Logger quiet("", CRITICAL + 10, CRITICAL + 10);
  for (std::uint32_t unit : {0u, 0x80000000u}) {
    Error e = expect_error([&] { compress_segments(compressor(SegmentFormat::LZ4, unit), firmware_like(100), quiet); });
    EXPECT_EQ(e.kind(), "ValueError");
    EXPECT_NE(std::string(e.what()).find("FW_COMPRESS"), std::string::npos) << e.what();
  }
}

// 2^32 bytes of address space that is never read: the length alone is refused.
TEST(SegmentImage, InputOf4GiBIsRefusedBeforeAnythingIsRead) {
  const std::size_t size = 0x100000000ull;
  // PROT_NONE makes a read of this range crash the test, and MAP_NORESERVE sets no swap space
  // aside for it. The size is one more than a 32-bit length can hold.
  void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  Logger quiet("", CRITICAL + 10, CRITICAL + 10);
  Error e = expect_error(
      [&] { compress_segments(compressor(SegmentFormat::LZ4), ByteView(static_cast<std::uint8_t*>(p), size), quiet); });
  EXPECT_EQ(e.kind(), "ValueError");
  munmap(p, size);
}

TEST(SegmentImage, CbytesCompare) {
  const Bytes a = {1, 2, 3, 4};
  const Bytes b = {1, 2, 3, 5};
  struct Case {
    ByteView src, dst;
    std::size_t n;
    bool equal;
  };
  // A count beyond either view is unequal rather than an error: 5 bytes of a 4-byte view, and 3
  // bytes against a view of 2 even though those 2 match. A count of 0 is equal, also for two empty
  // views.
  const Case cases[] = {
      {{}, {}, 0, true}, {a, b, 0, true}, {a, b, 3, true}, {a, b, 4, false},
      {a, a, 4, true},   {a, a, 5, false}, {a, ByteView(a).first(2), 3, false},
  };
  for (const Case& c : cases) EXPECT_EQ(cbytes_compare(c.src, c.dst, c.n), c.equal) << c.n;
}

}  // namespace
}  // namespace vrdl::rectest

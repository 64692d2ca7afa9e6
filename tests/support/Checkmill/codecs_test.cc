// The library's segment codecs through the math object: round trips, the
// capacity contract, corrupt input.
#include <lz4.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "fixture.h"
#include "testkit/bytes.h"

namespace vrdl {
namespace {

// Compressible but not trivial: runs of random length and value.
Bytes sample(std::size_t n) {
  Bytes noise = testkit::noise(n, 11);
  Bytes out;
  for (std::size_t i = 0; out.size() < n; ++i) out.insert(out.end(), 1 + noise[i] % 9, noise[(i * 7) % n]);
  out.resize(n);
  return out;
}

class NumassistCodecTest : public MathObjectTest {
 protected:
  void SetUp() override {
    // The codec table is asked of the math object, so the object has to be loaded first.
    load();
    codecs_ = math_.codecs();
  }

  // Runs a codec into a buffer of exactly `capacity` bytes (so any write past
  // it is an overflow that the sanitizer build reports); on success trims it.
  int run(numassist_codec_fn fn, ByteView src, std::size_t capacity, Bytes& out, std::uint32_t& len) {
    out.assign(capacity, 0xEE);
    // `len` works both ways: the capacity going in, the length produced coming out. On failure
    // `out` keeps its full capacity, so only a zero result makes its contents meaningful.
    len = static_cast<std::uint32_t>(capacity);
    int rc = fn(out.data(), &len, src.data(), static_cast<int>(src.size()));
    if (rc == 0) out.resize(len);
    return rc;
  }

  NumassistCodecs codecs_;
};

TEST_F(NumassistCodecTest, Lz4RoundTripWithinTheCapacity) {
  // The sizes take in empty input and one beyond 64 KiB, further than an LZ4 match can reach back.
  for (std::size_t n : {0, 1, 100, 65536 + 17}) {
    const Bytes plain = sample(n);
    Bytes packed, unpacked;
    std::uint32_t len = 0;
    ASSERT_EQ(run(codecs_.lib_entry1_c, plain, LZ4_COMPRESSBOUND(n), packed, len), 0) << n;
    EXPECT_EQ(len, packed.size());
    // Unpacking gets exactly the plain length as capacity, so output that just fits has to be
    // accepted.
    ASSERT_EQ(run(codecs_.lib_entry1_d, packed, n, unpacked, len), 0) << n;
    EXPECT_EQ(unpacked, plain);
  }
}

TEST_F(NumassistCodecTest, Lz4OutputThatDoesNotFitFailsWithoutOverflow) {
  const Bytes plain = sample(10000);
  Bytes packed, out;
  std::uint32_t len = 0;
  ASSERT_EQ(run(codecs_.lib_entry1_c, plain, LZ4_COMPRESSBOUND(plain.size()), packed, len), 0);

  EXPECT_NE(run(codecs_.lib_entry1_d, packed, plain.size() - 1, out, len), 0);
  EXPECT_EQ(len, plain.size() - 1);  // unchanged on failure
  EXPECT_NE(run(codecs_.lib_entry1_c, plain, packed.size() - 1, out, len), 0);
  EXPECT_NE(run(codecs_.lib_entry1_c, plain, 0, out, len), 0);
}

TEST_F(NumassistCodecTest, Lz4CorruptInputFails) {
  const Bytes plain = sample(10000);
  Bytes packed, out;
  std::uint32_t len = 0;
  ASSERT_EQ(run(codecs_.lib_entry1_c, plain, LZ4_COMPRESSBOUND(plain.size()), packed, len), 0);
  Bytes truncated(packed.begin(), packed.begin() + packed.size() / 2);
  EXPECT_NE(run(codecs_.lib_entry1_d, truncated, plain.size(), out, len), 0);
  EXPECT_NE(run(codecs_.lib_entry1_d, {}, plain.size(), out, len), 0);
  // A match reaching back before the start of the output.
  const Bytes bad_offset = {0x1F, 'a', 0xFF, 0xFF, 0x00};
  // The token 0x1F announces one literal, `a`, and then a match at offset 0xFFFF. With a single
  // byte written so far, that points 65534 bytes before the buffer.
  EXPECT_NE(run(codecs_.lib_entry1_d, bad_offset, 100, out, len), 0);
}

TEST_F(NumassistCodecTest, ZlibInflateRoundTripCapacityAndCorruption) {
  const Bytes plain = sample(50000);
  uLongf packed_len = compressBound(plain.size());
  Bytes packed(packed_len);
  // The input is packed by zlib itself, so inflation is checked against an independent producer.
  ASSERT_EQ(compress(packed.data(), &packed_len, plain.data(), plain.size()), Z_OK);
  packed.resize(packed_len);

  Bytes out;
  std::uint32_t len = 0;
  ASSERT_EQ(run(codecs_.lib_entry0_d, packed, plain.size(), out, len), 0);
  EXPECT_EQ(out, plain);
  // Spare capacity is allowed, and `len` then reports the real length, not the capacity.
  ASSERT_EQ(run(codecs_.lib_entry0_d, packed, plain.size() + 100, out, len), 0);
  EXPECT_EQ(len, plain.size());

  EXPECT_NE(run(codecs_.lib_entry0_d, packed, plain.size() - 1, out, len), 0);
  EXPECT_EQ(len, plain.size() - 1);

  // Cutting 10 bytes removes the whole four-byte checksum at the end and some of the compressed
  // data.
  Bytes truncated(packed.begin(), packed.end() - 10);
  EXPECT_NE(run(codecs_.lib_entry0_d, truncated, plain.size(), out, len), 0);
  Bytes flipped = packed;
  // One changed bit may still inflate to something; the checksum of the zlib format is what then
  // gives it away.
  flipped[packed.size() / 2] ^= 0x40;
  EXPECT_NE(run(codecs_.lib_entry0_d, flipped, plain.size(), out, len), 0);
  EXPECT_NE(run(codecs_.lib_entry0_d, to_bytes("plain text, not zlib"), 100, out, len), 0);
}

TEST_F(NumassistCodecTest, BadArgumentsFail) {
  const Bytes src = {1, 2, 3};
  std::uint8_t dst[8];
  std::uint32_t len = sizeof dst;
  for (auto fn : {codecs_.lib_entry1_c, codecs_.lib_entry1_d, codecs_.lib_entry0_d}) {
    EXPECT_NE(fn(dst, nullptr, src.data(), 3), 0);
    // The source length is a signed int; taken as unsigned, -1 would become a huge size.
    EXPECT_NE(fn(dst, &len, src.data(), -1), 0);
    EXPECT_NE(fn(dst, &len, nullptr, 3), 0);
    EXPECT_NE(fn(nullptr, &len, src.data(), 3), 0);
    // None of the refused calls may touch `len`, so it still holds the capacity after all four.
    EXPECT_EQ(len, sizeof dst);
  }
}

}  // namespace
}  // namespace vrdl

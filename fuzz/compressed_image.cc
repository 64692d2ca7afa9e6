// The compressed-image reader on hostile images, and the writer and reader
// together on arbitrary firmware bytes.
//
// Input: byte 0 picks the segment codec (bit 0: LZ4 or zlib) and what the
// rest is (bit 1):
//   0  a compressed image, expanded with decompress_segments;
//   1  firmware bytes: byte 1 gives the unit (1 to 256 times 16), the rest
//      is compressed with verification; a compressed image must expand to
//      the same bytes followed by zeros up to a multiple of 32.
// A refusal (vrdl::Error) passes; an expansion that is not the input is a
// finding.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Checkmill/numassist.h"
#include "Imgcraft/segment_image.h"
#include "fuzz_support.h"

using namespace vrdl;

namespace {

const NumassistCodecs& native() {
  static Numassist math(fuzz::quiet_logger());
  static bool loaded = math.Load_C_Lib(VRDL_BIN_DIR);
  (void)loaded;
  return math.codecs();
}

// The firmware object's deflate compressor contract: one stream at the
// default level, nothing written when it does not fit.
int zlib_segment_compress(std::uint8_t* dst, std::uint32_t* dst_len, const std::uint8_t* src, int src_len) {
  uLongf n = compressBound(static_cast<uLong>(src_len));
  Bytes tmp(n);
  if (compress2(tmp.data(), &n, src, static_cast<uLong>(src_len), Z_DEFAULT_COMPRESSION) != Z_OK) return 2;
  if (n > *dst_len) return 1;
  std::memcpy(dst, tmp.data(), n);
  *dst_len = static_cast<std::uint32_t>(n);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool lz4 = (data[0] & 1) == 0;
  const SegmentCodec decoder = lz4 ? SegmentCodec("lib_entry1_d", native().lib_entry1_d)
                                   : SegmentCodec("lib_entry0_d", native().lib_entry0_d);
  Logger& log = fuzz::quiet_logger();
  if ((data[0] & 2) == 0) {
    fuzz::tolerate_errors([&] { decompress_segments(decoder, ByteView(data + 1, size - 1), log); });
    return 0;
  }
  if (size < 2) return 0;
  SegmentCompressor codec;
  codec.compress_entry = lz4 ? SegmentCodec("lib_entry1_c", native().lib_entry1_c)
                             : SegmentCodec("zlib_segment_compress", zlib_segment_compress);
  codec.decompress_entry = decoder;
  codec.unit = 16u * (1u + data[1]);
  const ByteView input(data + 2, size - 2);
  Bytes image;
  try {
    image = compress_segments(codec, input, log);
  } catch (const Error&) {
    return 0;  // a segment that does not fit its unit
  }
  const Bytes back = decompress_segments(decoder, image, log);
  if (back.size() != (input.size() + 31) / 32 * 32 || !std::equal(input.begin(), input.end(), back.begin()) ||
      std::any_of(back.begin() + static_cast<std::ptrdiff_t>(input.size()), back.end(), [](auto b) { return b != 0; }))
    std::abort();
  return 0;
}

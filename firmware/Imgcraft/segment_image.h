// The compressed image: a firmware image cut into segments of a fixed unit U,
// each compressed by itself with a segment codec, behind a table of the
// compressed lengths. All numbers unsigned 32-bit little-endian:
//
//   offset 0        N, the segment count (input length / U, rounded up)
//   offset 4        U, the uncompressed size of every segment but the last
//   offset 8        N compressed lengths C0 .. C(N-1)
//   offset 8 + 4N   the compressed segments, back to back
//   then            zero bytes up to a multiple of the alignment (32)
//
// The last segment's uncompressed length is not stored; a reader learns it
// from the decompressor. Every compressed length lies in 1..U: the writer
// gives each segment a capacity of U bytes (a short last segment may grow a
// little, a full one may not), and a reader may keep a compressed segment in
// a U-byte buffer.
//
// These are the bodies of the firmware object's compress and decompress
// operations; they keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "Vaultkit/cell_value.h"
#include "core/bytes.h"
#include "logger/logger.h"

namespace vrdl {

// A segment codec: on entry *dst_len holds the capacity of dst, on success
// it holds the bytes written. Returns 0 for success, anything else for a
// failure (bad input, or the output does not fit). Never writes more than
// the capacity. The native codecs (numassist_codec_fn) convert to it.
using SegmentCodec = std::function<int(std::uint8_t* dst, std::uint32_t* dst_len, const std::uint8_t* src, int src_len)>;

// The largest unit, segment and compressed length: the codecs count in int.
inline constexpr std::uint32_t kMaxSegmentUnit = 0x7FFFFFFFu;
// The alignment of every compressed image.
inline constexpr std::size_t kSegmentImageAlign = 32;

// True when both buffers hold at least cmp_size bytes and their first
// cmp_size bytes are equal (true for cmp_size 0).
bool cbytes_compare(ByteView src_data, ByteView dst_data, std::size_t cmp_size);

// The unit of a package's compression setting as a whole number of 1 to
// kMaxSegmentUnit. Throws Error naming FW_COMPRESS ("ValueError") for 0, a
// negative or fractional number, a larger one, or anything not a number.
std::uint32_t segment_unit(const CellValue& compress_unit);

struct SegmentCompressor {
  SegmentCodec compress_entry;    // required
  SegmentCodec decompress_entry;  // empty: no verification
  std::uint32_t unit = 16384;     // U, 1..kMaxSegmentUnit
  std::size_t align = kSegmentImageAlign;
};

// Compresses all of `input` into a compressed image, written into a new
// buffer from offset `head_room` on (the bytes before it are zero; the
// recovery image puts its head there). With `size_limit`, a buffer that
// would grow beyond it is refused before it grows.
//
// Each segment gets the capacity U. With a decompressor, each segment is
// expanded at once into a check buffer of S bytes (its uncompressed length)
// and must give back exactly those S bytes, else the work stops.
// An empty input gives the image {0, U} padded to the alignment.
//
// Throws Error:
//   "compress failed %d"   the compressor's non-zero result, after an
//                          error line naming the segment, offset, S and U;
//   "decompress failed %d" the verifying decompressor's non-zero result, or
//                          0 when it gave other bytes or another length;
//   "ValueError"           no compressor, a unit outside 1..kMaxSegmentUnit,
//                          an input of 2^32 bytes or more, a buffer beyond
//                          `size_limit` (nothing allocated for the image).
// Logs at debug level "Split input data to %d section", then
// "Compress data from %dB->%dB" for each segment and for the whole.
Bytes compress_segments(const SegmentCompressor& codec, ByteView input, Logger& log, std::size_t head_room = 0,
                        std::optional<std::uint64_t> size_limit = std::nullopt);

// Expands a compressed image with `decompress_entry`, using the image's own
// unit: the segments back to back, zero-padded to a multiple of `align`.
// The head and length table are checked before anything is decoded, each
// segment's expanded length as it decodes (U for all but the last, 1..U for
// the last); the output grows as segments decode.
//
// Throws Error:
//   "decompress failed %d"  the decompressor's non-zero result;
//   "compressed image malformed: ..." ("ValueError") a head, length table or
//                           expanded length that does not fit;
//   "ValueError"            no decompressor (before anything is read).
// Logs at debug level "total compress segment num: %d, compress unit %d" and
// "Compress data start at offset: %d".
Bytes decompress_segments(const SegmentCodec& decompress_entry, ByteView image, Logger& log,
                          std::size_t align = kSegmentImageAlign);

}  // namespace vrdl

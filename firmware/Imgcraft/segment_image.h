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
// operations (recovery.cc); they keep no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Imgcraft/segment_codec.h"
#include "core/bytes.h"
#include "logger/logger.h"

namespace vrdl {

// The largest unit, segment and compressed length: the codecs count in int.
inline constexpr std::uint32_t kMaxSegmentUnit = 0x7FFFFFFFu;
// The alignment of every compressed image.
inline constexpr std::size_t kSegmentImageAlign = 32;

// True when both buffers hold at least cmp_size bytes and their first
// cmp_size bytes are equal (true for cmp_size 0).
bool cbytes_compare(ByteView src_data, ByteView dst_data, std::size_t cmp_size);

struct SegmentCompressor {
  SegmentCodec compress_entry;    // required
  SegmentCodec decompress_entry;  // empty: no verification
  std::uint32_t unit = 16384;     // U, 1..kMaxSegmentUnit
  std::size_t align = kSegmentImageAlign;
};

// Compresses all of `input` into a new compressed image.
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
//                          an input of 2^32 bytes or more (nothing read or
//                          allocated).
// Logs at debug level "Split input data to %d section", then
// "Compress data from %dB->%dB" for each segment and for the whole.
Bytes compress_segments(const SegmentCompressor& codec, ByteView input, Logger& log);

// The longest input and expanded image: the image's lengths are 32-bit.
inline constexpr std::uint64_t kMaxImageLength = 0xFFFFFFFFull;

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

// A reader of compressed and recovery images for the tests, written from the
// formats' tables alone: its own little-endian decoding, every field and the
// padding checked, and each segment expanded with liblz4 or zlib directly
// (never through the math library or the firmware object).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace vrdl::recovery_reader {

enum class SegmentFormat { LZ4, ZLIB };

struct CompressedReading {
  std::string fault;  // empty when every check passed
  std::uint32_t count = 0;
  std::uint32_t unit = 0;
  std::vector<std::uint32_t> lengths;  // compressed
  std::vector<Bytes> segments;         // expanded
  Bytes data;                          // the expanded segments back to back
};

struct RecoveryReading {
  std::string fault;  // empty when every check passed
  std::uint32_t img_size = 0;
  std::uint32_t img_chksum = 0;
  CompressedReading image;
};

CompressedReading read_compressed(ByteView image, SegmentFormat format);
RecoveryReading read_recovery(ByteView recovery, SegmentFormat format);

}  // namespace vrdl::recovery_reader

// Shared pieces of the segment-compression suites: the math library's codecs
// loaded from the build's bin folder, a zlib segment compressor with the
// firmware object's contract, firmware-like sample data and a debug log that
// the tests read back.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "Checkmill/numassist.h"
#include "Imgcraft/segment_image.h"
#include "core/error.h"
#include "logger/logger.h"
#include "recovery_reader.h"
#include "testkit/tempdir.h"
#include "testkit/thrown.h"

namespace vrdl::rectest {

using recovery_reader::SegmentFormat;

// One zlib stream at the default level; non-zero, writing nothing, when it
// does not fit the capacity.
inline int zlib_segment_compress(std::uint8_t* dst, std::uint32_t* dst_len, const std::uint8_t* src, int src_len) {
  uLongf n = compressBound(static_cast<uLong>(src_len));
  Bytes tmp(n);
  if (compress2(tmp.data(), &n, src, static_cast<uLong>(src_len), Z_DEFAULT_COMPRESSION) != Z_OK) return 2;
  if (n > *dst_len) return 1;
  std::copy(tmp.begin(), tmp.begin() + static_cast<std::ptrdiff_t>(n), dst);
  *dst_len = static_cast<std::uint32_t>(n);
  return 0;
}

inline const NumassistCodecs& native_codecs() {
  static Logger log("", CRITICAL + 10, CRITICAL + 10);
  static Numassist math(log);
  static bool loaded = math.Load_C_Lib(VRDL_BIN_DIR);
  (void)loaded;
  return math.codecs();
}

// The codec pair a package of the given type binds, verifying.
inline SegmentCompressor compressor(SegmentFormat f, std::uint32_t unit = 16384) {
  const NumassistCodecs& c = native_codecs();
  SegmentCompressor s;
  s.compress_entry = f == SegmentFormat::LZ4 ? SegmentCodec("lib_entry1_c", c.lib_entry1_c)
                                             : SegmentCodec("zlib_segment_compress", zlib_segment_compress);
  s.decompress_entry = f == SegmentFormat::LZ4 ? SegmentCodec("lib_entry1_d", c.lib_entry1_d)
                                               : SegmentCodec("lib_entry0_d", c.lib_entry0_d);
  s.unit = unit;
  return s;
}

inline SegmentCodec lz4_decoder() { return SegmentCodec("lib_entry1_d", native_codecs().lib_entry1_d); }

inline const char* name_of(SegmentFormat f) { return f == SegmentFormat::LZ4 ? "LZ4" : "ZLIB"; }

}  // namespace vrdl::rectest

namespace vrdl::recovery_reader {
inline void PrintTo(SegmentFormat f, std::ostream* os) { *os << rectest::name_of(f); }
}  // namespace vrdl::recovery_reader

namespace vrdl::rectest {

// Code-like bytes (a few hundred distinct words, repeated with variation)
// with gaps of 0xFF, as erased storage leaves between a firmware's parts.
inline Bytes firmware_like(std::size_t n, std::uint32_t seed = 7) {
  std::mt19937 gen(seed);
  Bytes out;
  out.reserve(n);
  while (out.size() < n) {
    if (gen() % 8 == 0) {
      out.insert(out.end(), 64 + gen() % 2048, 0xFF);
      continue;
    }
    std::uint32_t word = (gen() % 300) * 0x9E3779B1u;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
  }
  out.resize(n);
  return out;
}

inline Bytes padded(Bytes b, std::size_t align = 32) {
  b.resize((b.size() + align - 1) / align * align);
  return b;
}

using vrdl::testkit::expect_error;

// A debug-level log file that the test reads back.
struct LogFile {
  testkit::TempDir dir;
  std::string path = (dir / "log.txt").string();
  Logger log{path, CRITICAL + 10, DEBUG};
  std::string text() const { return testkit::read_text(path); }
};

}  // namespace vrdl::rectest

// SegmentCodec: a named segment compressor or decompressor. The call takes a
// destination, a one-element capacity/length cell, a source and its length;
// it returns 0 with *dst_len set to the bytes written, or non-zero, writing
// no more than the capacity. An unbound codec (none) throws when called
// instead of calling through a null function.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "core/bytes.h"

namespace vrdl {

using SegmentCodecFn = std::function<int(std::uint8_t* dst, std::uint32_t* dst_len, const std::uint8_t* src,
                                         int src_len)>;

struct SegmentCodec {
  std::string name;  // "lib_entry1_c", "zlib_compress" ...; empty when unbound
  SegmentCodecFn fn;

  SegmentCodec() = default;
  SegmentCodec(std::string n, SegmentCodecFn f) : name(std::move(n)), fn(std::move(f)) {}

  explicit operator bool() const { return static_cast<bool>(fn); }

  // Throws Error naming `role` ("compress_entry" ...) when unbound.
  int call(const char* role, std::uint8_t* dst, std::uint32_t* dst_len, const std::uint8_t* src, int src_len) const;
  int operator()(std::uint8_t* dst, std::uint32_t* dst_len, const std::uint8_t* src, int src_len) const {
    return call("segment codec", dst, dst_len, src, src_len);
  }
};

}  // namespace vrdl

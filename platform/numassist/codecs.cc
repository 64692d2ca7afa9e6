// Segment codecs of the recovery image: LZ4 blocks both ways and zlib
// inflate. Each honours the capacity in *dst_len and never writes past it.

#include <lz4.h>
#include <zlib.h>

#include <climits>
#include <cstdint>

#include "numassist/numassist_abi.h"

namespace {

constexpr int kBadArguments = -1;
constexpr int kFailed = 1;  // corrupt input, or the output does not fit

// Null buffers are accepted only with nothing to read or write.
bool valid(const uint8_t* dst, const uint32_t* dst_len, const uint8_t* src, int src_len) {
  if (dst_len == nullptr || src_len < 0) return false;
  if (src == nullptr && src_len > 0) return false;
  if (dst == nullptr && *dst_len > 0) return false;
  return true;
}

// LZ4 counts in int; a larger capacity is simply more than it can use.
int lz4_capacity(uint32_t cap) { return cap > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(cap); }

}  // namespace

extern "C" {

int lib_entry1_c(uint8_t* dst, uint32_t* dst_len, const uint8_t* src, int src_len) {
  if (!valid(dst, dst_len, src, src_len)) return kBadArguments;
  uint8_t none = 0;
  const char* in = src ? reinterpret_cast<const char*>(src) : reinterpret_cast<const char*>(&none);
  // A zero return means the output does not fit (or the input is too large).
  int n = LZ4_compress_default(in, reinterpret_cast<char*>(dst), src_len, lz4_capacity(*dst_len));
  if (n <= 0) return kFailed;
  *dst_len = static_cast<uint32_t>(n);
  return 0;
}

int lib_entry1_d(uint8_t* dst, uint32_t* dst_len, const uint8_t* src, int src_len) {
  if (!valid(dst, dst_len, src, src_len)) return kBadArguments;
  if (src_len == 0) return kFailed;  // an LZ4 block has at least its token
  uint8_t none = 0;
  char* out = dst ? reinterpret_cast<char*>(dst) : reinterpret_cast<char*>(&none);
  // The safe decoder checks every match and literal against both ends.
  int n = LZ4_decompress_safe(reinterpret_cast<const char*>(src), out, src_len, lz4_capacity(*dst_len));
  if (n < 0) return kFailed;
  *dst_len = static_cast<uint32_t>(n);
  return 0;
}

int lib_entry0_d(uint8_t* dst, uint32_t* dst_len, const uint8_t* src, int src_len) {
  if (!valid(dst, dst_len, src, src_len)) return kBadArguments;
  uint8_t none = 0;
  z_stream zs{};
  zs.next_in = const_cast<Bytef*>(src ? src : &none);
  zs.avail_in = static_cast<uInt>(src_len);
  zs.next_out = dst ? dst : &none;
  zs.avail_out = static_cast<uInt>(*dst_len);
  if (inflateInit(&zs) != Z_OK) return kFailed;
  // One call with Z_FINISH: the stream must end within the capacity.
  int rc = inflate(&zs, Z_FINISH);
  uLong produced = zs.total_out;
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return kFailed;
  *dst_len = static_cast<uint32_t>(produced);
  return 0;
}

}  // extern "C"

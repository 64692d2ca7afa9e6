/*
 * Forwards a segment codec call to its bound function, and throws an error naming the role when
 * none is bound.
 */
#include "Imgcraft/segment_codec.h"

#include <fmt/format.h>

#include "core/error.h"

namespace vrdl {

int SegmentCodec::call(const char* role, std::uint8_t* dst, std::uint32_t* dst_len, const std::uint8_t* src,
                       int src_len) const {
  if (!fn) throw Error(fmt::format("{} is not bound: the math library did not load", role));
  return fn(dst, dst_len, src, src_len);
}

}  // namespace vrdl

// The recovery image: a 64-byte head, SYS_MIRROR_DATA_HEAD, in front of a
// compressed image (segment_image.h). Head, little-endian, no gaps:
//
//   offset 0   magic0      0x485A5251, the bytes "QRZH"
//   offset 4   magic1      0x51525A48, the bytes "HZRQ"
//   offset 8   flag        48 bytes of 0xFF
//   offset 56  img_size    size of the compressed image, padding included
//   offset 60  img_chksum  checksum_4 of the compressed image over img_size
//
// The compressed image follows at offset 64; nothing follows it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/bytes.h"

namespace vrdl {

struct SYS_MIRROR_DATA_HEAD {
  std::uint32_t magic0 = 0xFFFFFFFFu;
  std::uint32_t magic1 = 0xFFFFFFFFu;
  std::array<std::uint8_t, 48> flag;
  std::uint32_t img_size = 0xFFFFFFFFu;
  std::uint32_t img_chksum = 0xFFFFFFFFu;

  static constexpr std::size_t kSize = 64;
  static constexpr std::uint32_t kMagic0 = 0x485A5251u;
  static constexpr std::uint32_t kMagic1 = 0x51525A48u;

  // A head filled with 0xFF, as the image starts out.
  SYS_MIRROR_DATA_HEAD() { flag.fill(0xFF); }

  // Writes the 64 bytes at `out`.
  void encode(std::uint8_t* out) const;
  // Reads 64 bytes at `in`; checks nothing.
  static SYS_MIRROR_DATA_HEAD decode(const std::uint8_t* in);
};
static_assert(sizeof(SYS_MIRROR_DATA_HEAD) == SYS_MIRROR_DATA_HEAD::kSize);

// The recovery image of a compressed image: the head with img_size and
// img_chksum of `compressed`, then `compressed` itself. Throws Error
// ("ValueError"), allocating nothing, when 64 + img_size would not fit in
// 32 bits.
Bytes recovery_image(ByteView compressed);

}  // namespace vrdl

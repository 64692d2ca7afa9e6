/*
 * Builds the recovery image by putting a filled-in head before the compressed bytes. Encoding and
 * decoding go field by field at fixed offsets, which keeps the byte order independent of the host.
 */
#include "Imgcraft/recovery_head.h"

#include <fmt/format.h>

#include <algorithm>

#include "Vaultkit/buffers.h"
#include "core/error.h"

namespace vrdl {

void SYS_MIRROR_DATA_HEAD::encode(std::uint8_t* out) const {
  put_le32(out, magic0);
  put_le32(out + 4, magic1);
  std::copy(flag.begin(), flag.end(), out + 8);
  put_le32(out + 56, img_size);
  put_le32(out + 60, img_chksum);
}

SYS_MIRROR_DATA_HEAD SYS_MIRROR_DATA_HEAD::decode(const std::uint8_t* in) {
  SYS_MIRROR_DATA_HEAD h;
  h.magic0 = get_le32(in);
  h.magic1 = get_le32(in + 4);
  std::copy(in + 8, in + 56, h.flag.begin());
  h.img_size = get_le32(in + 56);
  h.img_chksum = get_le32(in + 60);
  return h;
}

Bytes recovery_image(ByteView compressed) {
  const std::uint64_t Z = compressed.size();
  // The limit includes the head, so the largest compressed image is 0xFFFFFFFF - 64 = 0xFFFFFFBF
  // bytes.
  if (SYS_MIRROR_DATA_HEAD::kSize + Z > 0xFFFFFFFFull)
    throw Error(fmt::format("recovery image: a compressed image of {} bytes is beyond the 32-bit img_size", Z),
                "ValueError");
  // A new head is all 0xFF, so flag already has its final content and is not set below.
  SYS_MIRROR_DATA_HEAD head;
  head.magic0 = SYS_MIRROR_DATA_HEAD::kMagic0;
  head.magic1 = SYS_MIRROR_DATA_HEAD::kMagic1;
  head.img_size = static_cast<std::uint32_t>(Z);
  head.img_chksum = checksum_4(compressed, compressed.size());
  Bytes out(SYS_MIRROR_DATA_HEAD::kSize + compressed.size());
  head.encode(out.data());
  std::copy(compressed.begin(), compressed.end(), out.begin() + SYS_MIRROR_DATA_HEAD::kSize);
  return out;
}

}  // namespace vrdl

#include "Imgcraft/recovery_head.h"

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

Bytes build_recovery_image(const SegmentCompressor& codec, ByteView input, Logger& log) {
  if (input.empty()) throw Error("build_recover_disk: the firmware image is empty", "ValueError");
  // The compressed image is written behind room for the head, so that the
  // recovery image is the one buffer; img_size counts in 32 bits.
  Bytes out = compress_segments(codec, input, log, SYS_MIRROR_DATA_HEAD::kSize, 0xFFFFFFFFull);
  const std::size_t Z = out.size() - SYS_MIRROR_DATA_HEAD::kSize;
  SYS_MIRROR_DATA_HEAD head;
  head.magic0 = SYS_MIRROR_DATA_HEAD::kMagic0;
  head.magic1 = SYS_MIRROR_DATA_HEAD::kMagic1;
  head.img_size = static_cast<std::uint32_t>(Z);
  head.img_chksum = checksum_4(ByteView(out).subspan(SYS_MIRROR_DATA_HEAD::kSize), Z);
  head.encode(out.data());
  return out;
}

}  // namespace vrdl

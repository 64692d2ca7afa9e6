// Segment compression and the recovery image of the firmware object: the
// object's codecs, unit and alignment around segment_image.h and
// recovery_head.h.
#include <fmt/format.h>

#include "Imgcraft/base_imgcraft.h"
#include "Imgcraft/recovery_head.h"
#include "Imgcraft/segment_image.h"
#include "core/error.h"

namespace vrdl {
namespace {

// The check precedes the cast because a negative value would turn into a huge unsigned alignment.
std::size_t image_align(int crc_unit_size) {
  if (crc_unit_size < 1) throw Error(fmt::format("crc_unit_size {} is not 1 or more", crc_unit_size), "ValueError");
  return static_cast<std::size_t>(crc_unit_size);
}

}  // namespace

bool BaseImgcraft::cbytes_compare(ByteView src_data, ByteView dst_data, std::size_t cmp_size) {
  // The vrdl:: prefix is needed: a bare name would find this member function first and call it
  // again without end.
  return vrdl::cbytes_compare(src_data, dst_data, cmp_size);
}

Bytes BaseImgcraft::compress(ByteView input_data) {
  if (!compress_entry) throw Error("compress: compress_entry is not bound: the math library is not loaded");
  SegmentCompressor codec;
  codec.compress_entry = compress_entry;
  codec.decompress_entry = decompress_entry;
  // Unit and alignment are read at each call, so changed settings apply to the next compression.
  codec.unit = static_cast<std::uint32_t>(checked_compress_unit());
  codec.align = image_align(crc_unit_size);
  return compress_segments(codec, input_data, LOG);
}

Bytes BaseImgcraft::decompress(ByteView input_data) {
  return decompress_segments(decompress_entry, input_data, LOG, image_align(crc_unit_size));
}

// Gives no value unless both keywords have exactly one row; zero or two rows switch the recovery
// image off. This is tested first, so an empty image is an error only when a recovery image is
// wanted.
std::optional<Bytes> BaseImgcraft::build_recover_disk(ByteView input_data) {
  if (KeyCount("RECOVERY_IM") != 1 || KeyCount("FW_COMPRESS") != 1) return std::nullopt;
  if (input_data.empty()) throw Error("build_recover_disk: the firmware image is empty", "ValueError");
  return recovery_image(compress(input_data));
}

}  // namespace vrdl

/*
 * Converts a directory record between its fields and its 32 stored bytes: 12 name bytes, then five
 * little-endian words. The size asserts vanish in builds with NDEBUG, so callers must guarantee
 * the room themselves.
 */
#include "Otamill/st_dir.h"

#include <algorithm>
#include <cassert>

namespace vrdl {

void ST_DIR::set_filename(std::string_view name) {
  // Clears first, so a shorter name leaves no tail of an earlier one.
  filename.fill(0);
  const std::size_t n = std::min(name.size(), filename.size());
  for (std::size_t i = 0; i < n; ++i) filename[i] = static_cast<std::uint8_t>(name[i]);
}

void ST_DIR::encode(MutableByteView out) const {
  assert(out.size() >= kStDirSize);
  std::copy(filename.begin(), filename.end(), out.begin());
  std::uint8_t* p = out.data() + kStDirNameSize;
  // This order fixes the stored layout, address at byte 12 through checksum at byte 28; decode
  // reads the same positions, so change both together.
  for (std::uint32_t v : {address, offset, length, attribute, checksum}) {
    put_le32(p, v);
    p += 4;
  }
}

ST_DIR ST_DIR::decode(ByteView in) {
  assert(in.size() >= kStDirSize);
  ST_DIR d;
  std::copy_n(in.begin(), kStDirNameSize, d.filename.begin());
  const std::uint8_t* p = in.data() + kStDirNameSize;
  d.address = get_le32(p);
  d.offset = get_le32(p + 4);
  d.length = get_le32(p + 8);
  d.attribute = get_le32(p + 12);
  d.checksum = get_le32(p + 16);
  return d;
}

}  // namespace vrdl

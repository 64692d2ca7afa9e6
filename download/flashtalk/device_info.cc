/*
 * Converts the device information record to and from its 24-byte image, one field at a time at
 * fixed offsets. The two directions mirror each other, so an offset changed in one must change in
 * the other.
 */
#include "flashtalk/device_info.h"

#include <algorithm>

namespace vrdl {

VRDL_DEVICE_INFO_T::Image VRDL_DEVICE_INFO_T::encode() const {
  Image b{};
  b[0] = info_head;
  b[1] = company_id;
  std::copy(std::begin(device_id), std::end(device_id), b.begin() + 2);
  put_le16(&b[8], chip_type);
  put_le16(&b[10], ext_chip_id);
  b[12] = software_version;
  b[13] = ext_software_ver;
  put_le16(&b[14], protocol_ver);
  put_le32(&b[16], buffer_length);
  std::copy(std::begin(reserved), std::end(reserved), b.begin() + 20);
  return b;
}

VRDL_DEVICE_INFO_T VRDL_DEVICE_INFO_T::decode(ByteView data) {
  // A short answer leaves the rest of the record zero, as the zero-filled
  // receive buffer does.
  Image b{};
  // The smaller size bounds the copy: of 30 bytes the last 6 are ignored, and 10 bytes fill the
  // record up to chip_type.
  std::copy_n(data.begin(), std::min(data.size(), b.size()), b.begin());
  VRDL_DEVICE_INFO_T r;
  r.info_head = b[0];
  r.company_id = b[1];
  std::copy_n(b.begin() + 2, 6, r.device_id);
  r.chip_type = get_le16(&b[8]);
  r.ext_chip_id = get_le16(&b[10]);
  r.software_version = b[12];
  r.ext_software_ver = b[13];
  r.protocol_ver = get_le16(&b[14]);
  r.buffer_length = get_le32(&b[16]);
  std::copy_n(b.begin() + 20, 4, r.reserved);
  return r;
}

}  // namespace vrdl

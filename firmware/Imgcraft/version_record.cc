/*
 * Converts the version record between its 128-byte file form and the struct, computes its CRC, and
 * turns a version text into a 32-bit number. decode takes the fields as they are, without
 * comparing magic or checksum, so that is left to the caller. crc goes through encode and thus
 * reflects the current fields; a new checksum has to be computed after the others are set.
 */
#include "Imgcraft/version_record.h"

#include <zlib.h>

#include <algorithm>
#include <cassert>

namespace vrdl {

FIRMWARE_VERSION FIRMWARE_VERSION::decode(ByteView record) {
  assert(record.size() >= kVersionRecordSize);
  FIRMWARE_VERSION r;
  const std::uint8_t* p = record.data();
  r.magic = get_le32(p);
  r.version_code = get_le32(p + 4);
  r.sys_version_code = get_le32(p + 8);
  std::copy_n(p + 12, r.version_name.size(), r.version_name.begin());
  std::copy_n(p + 76, r.board_name.size(), r.board_name.begin());
  std::copy_n(p + 108, r.reserved.size(), r.reserved.begin());
  r.checksum = get_le32(p + 124);
  return r;
}

void FIRMWARE_VERSION::encode(MutableByteView record) const {
  assert(record.size() >= kVersionRecordSize);
  std::uint8_t* p = record.data();
  put_le32(p, magic);
  put_le32(p + 4, version_code);
  put_le32(p + 8, sys_version_code);
  std::copy(version_name.begin(), version_name.end(), p + 12);
  std::copy(board_name.begin(), board_name.end(), p + 76);
  std::copy(reserved.begin(), reserved.end(), p + 108);
  put_le32(p + 124, checksum);
}

std::uint32_t FIRMWARE_VERSION::crc() const {
  std::uint8_t bytes[kVersionRecordSize];
  encode(bytes);
  // The last 4 bytes hold the checksum itself and stay out, so the result does not depend on the
  // stored value.
  return static_cast<std::uint32_t>(::crc32(0, bytes, kVersionRecordSize - 4));
}

// For "1.2.3" the value runs 1, 102, 10203. A part that is no number still shifts: "1.x.3" gives
// 10003, and "1." gives 100.
VersionNumber version_number_of(const std::optional<std::string>& version_str) {
  VersionNumber out;
  if (!version_str || version_str->find('.') == std::string::npos) return out;
  constexpr std::uint64_t kWrap = std::uint64_t{1} << 32;
  std::uint64_t value = 0;  // below 2^32 throughout
  bool wrapped = false;
  std::string_view rest = *version_str;
  for (int part = 0; part < 5; ++part) {
    const auto dot = rest.find('.');
    const std::string_view item = rest.substr(0, dot);
    value *= 100;
    // Later steps never make the full value smaller, so one overflow settles the flag for good.
    if (value >= kWrap) wrapped = true;
    value %= kWrap;
    const bool number =
        !item.empty() && std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (number) {
      std::uint64_t item_value = 0;
      for (char c : item) {
        item_value = item_value * 10 + static_cast<std::uint64_t>(c - '0');
        if (item_value >= kWrap) wrapped = true;
        item_value %= kWrap;
      }
      value += item_value;
      if (value >= kWrap) wrapped = true;
      value %= kWrap;
    }
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  out.value = static_cast<std::uint32_t>(value);
  out.wrapped = wrapped;
  return out;
}

}  // namespace vrdl

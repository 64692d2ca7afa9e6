// The version record FIRMWARE_VERSION, the last 128 bytes of the parameter
// file, and the conversion of a version text into the number it carries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace vrdl {

inline constexpr std::size_t kVersionRecordSize = 128;
// The letters FVER in file order.
inline constexpr std::uint32_t kFirmwareVersionMagic = 0x52455646;

// Little-endian, no gaps: magic at 0, version_code at 4, sys_version_code at
// 8, version_name at 12, board_name at 76, reserved at 108, checksum at 124.
struct FIRMWARE_VERSION {
  std::uint32_t magic = 0;
  std::uint32_t version_code = 0;
  std::uint32_t sys_version_code = 0;
  std::array<std::uint8_t, 64> version_name{};
  std::array<std::uint8_t, 32> board_name{};
  std::array<std::uint8_t, 16> reserved{};
  std::uint32_t checksum = 0;

  // `record` holds at least 128 bytes (not checked beyond an assertion).
  static FIRMWARE_VERSION decode(ByteView record);
  void encode(MutableByteView record) const;

  // CRC-32 (zlib's, start value 0) of bytes 0-123 of the encoded record.
  std::uint32_t crc() const;
};
static_assert(sizeof(FIRMWARE_VERSION) == kVersionRecordSize);

// A version text as a number: each of the first five "."-separated parts
// multiplies the number so far by 100 and, when it is one or more digits
// 0-9, adds its decimal value. 65536 for no text or a text without ".". The
// result is taken modulo 2^32, digit by digit, so a part of any length
// works; `wrapped` tells that the full value reached 2^32.
struct VersionNumber {
  std::uint32_t value = 65536;
  bool wrapped = false;
};
VersionNumber version_number_of(const std::optional<std::string>& version_str);

}  // namespace vrdl

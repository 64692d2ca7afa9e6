// VRDL_DEVICE_INFO_T: the 24-byte device information record that the device
// sends for the device-information command (read by the "version" command).
// Layout, little-endian, no gaps:
//   0 info_head u8 | 1 company_id u8 | 2 device_id u8[6] | 8 chip_type u16
//   10 ext_chip_id u16 | 12 software_version u8 | 13 ext_software_ver u8
//   14 protocol_ver u16 | 16 buffer_length u32 | 20 reserved u8[4]
// The session reads chip_type, software_version and buffer_length; the rest
// is carried.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/bytes.h"

namespace vrdl {

struct VRDL_DEVICE_INFO_T {
  std::uint8_t info_head = 0;
  std::uint8_t company_id = 0;
  std::uint8_t device_id[6] = {0, 0, 0, 0, 0, 0};
  std::uint16_t chip_type = 0;
  std::uint16_t ext_chip_id = 0;
  std::uint8_t software_version = 0;
  std::uint8_t ext_software_ver = 0;
  std::uint16_t protocol_ver = 0;
  std::uint32_t buffer_length = 0;  // the device's receive buffer in bytes; 0: not reported
  std::uint8_t reserved[4] = {0, 0, 0, 0};

  static constexpr std::size_t kSize = 24;
  using Image = std::array<std::uint8_t, kSize>;

  Image encode() const;
  // Reads at most the first 24 bytes of `data`; bytes the device did not
  // send read as 0.
  static VRDL_DEVICE_INFO_T decode(ByteView data);

  bool operator==(const VRDL_DEVICE_INFO_T&) const = default;
};
static_assert(sizeof(VRDL_DEVICE_INFO_T) == VRDL_DEVICE_INFO_T::kSize);
static_assert(offsetof(VRDL_DEVICE_INFO_T, chip_type) == 8 && offsetof(VRDL_DEVICE_INFO_T, software_version) == 12 &&
              offsetof(VRDL_DEVICE_INFO_T, protocol_ver) == 14 && offsetof(VRDL_DEVICE_INFO_T, buffer_length) == 16 &&
              offsetof(VRDL_DEVICE_INFO_T, reserved) == 20);

}  // namespace vrdl

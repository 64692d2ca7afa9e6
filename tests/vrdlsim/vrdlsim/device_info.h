// DeviceInfo: the 24-byte device information record as the simulated device
// sends it for the device-information command. Its layout is written out here
// on the device's side, apart from the host's own record, so that a
// disagreement between the two shows up in tests instead of cancelling out.
//   0 info_head u8 | 1 company_id u8 | 2 device_id u8[6] | 8 chip_type u16
//   10 ext_chip_id u16 | 12 software_version u8 | 13 ext_software_ver u8
//   14 protocol_ver u16 | 16 buffer_length u32 | 20 reserved u8[4]
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/bytes.h"

namespace vrdl::vrdlsim {

struct DeviceInfo {
  std::uint8_t info_head = 0x01;
  std::uint8_t company_id = 0x5A;
  std::array<std::uint8_t, 6> device_id{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  std::uint16_t chip_type = 0x3101;
  std::uint16_t ext_chip_id = 0;
  std::uint8_t software_version = 0x02;
  std::uint8_t ext_software_ver = 0;
  std::uint16_t protocol_ver = 0x0121;
  // The device's receive buffer in bytes; 0 reports none, and the host keeps
  // its default chunk size.
  std::uint32_t buffer_length = 0;
  std::array<std::uint8_t, 4> reserved{};

  static constexpr std::size_t kSize = 24;

  Bytes encode() const {
    Bytes b(kSize, 0);
    b[0] = info_head;
    b[1] = company_id;
    for (std::size_t i = 0; i < device_id.size(); ++i) b[2 + i] = device_id[i];
    put_le16(&b[8], chip_type);
    put_le16(&b[10], ext_chip_id);
    b[12] = software_version;
    b[13] = ext_software_ver;
    put_le16(&b[14], protocol_ver);
    put_le32(&b[16], buffer_length);
    for (std::size_t i = 0; i < reserved.size(); ++i) b[20 + i] = reserved[i];
    return b;
  }
};

}  // namespace vrdl::vrdlsim

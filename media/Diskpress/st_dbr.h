// ST_DBR: the boot record that starts an upgrade card, one 512-byte sector
// at the offsets of a FAT32 boot sector. Only the fields a device needs to
// find the FATs and the root directory carry values; every reserve field is
// zero, so the card has no OEM name, no FSInfo or backup boot sector, no
// serial number and no label.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vrdl {

#pragma pack(push, 1)
struct ST_DBR {
  std::uint32_t dbr_flag = 0x009058EB;  // EB 58 90: the jump; then the OEM name's first byte, 0
  std::uint8_t reserve1[8] = {};        // rest of the OEM name, low byte of bytes per sector
  std::uint8_t bytes_per_sec = 2;       // high byte: with offset 11 at 0, 512 bytes per sector
  std::uint8_t sec_per_clust = 0;       // 2, 4 or 8
  std::uint16_t reserve_zone = 61440;   // reserved sectors, this one included
  std::uint8_t data1 = 2;               // number of FATs
  std::uint32_t reserve2 = 0;           // root entry count and 16-bit total sectors
  std::uint8_t data2 = 0xF8;            // media descriptor
  std::uint8_t reserve3[10] = {};       // 16-bit FAT size, sectors per track, heads, hidden sectors
  std::uint32_t total_sec = 0;          // sectors of the volume: the usable size, not the card's
  std::uint32_t fat_size = 0;           // sectors per FAT
  std::uint32_t reserve4 = 0;           // extended flags, file-system version
  std::uint32_t data3 = 2;              // first cluster of the root directory
  std::uint8_t reserve5[18] = {};       // FSInfo and backup sectors, reserved bytes, drive number
  std::uint8_t data4 = 0x29;            // extended boot signature
  std::uint8_t reserve6[15] = {};       // serial number and label
  std::uint8_t data5[8] = {};           // file-system type, "FAT32   " (make_dbr fills it)
  std::uint8_t reserve7[356] = {};      // boot code
  std::uint16_t data6 = 0xFFFF;         // where a partition table's first entry would begin
  std::uint8_t reserve8[62] = {};
  std::uint16_t data7 = 0xAA55;         // boot signature

  static constexpr std::size_t kSize = 512;
  using Image = std::array<std::uint8_t, kSize>;

  // The sector, little-endian field by field.
  Image encode() const;
};
#pragma pack(pop)

static_assert(sizeof(ST_DBR) == ST_DBR::kSize);
static_assert(offsetof(ST_DBR, bytes_per_sec) == 12 && offsetof(ST_DBR, reserve_zone) == 14 &&
              offsetof(ST_DBR, reserve2) == 17 && offsetof(ST_DBR, data2) == 21 &&
              offsetof(ST_DBR, total_sec) == 32 && offsetof(ST_DBR, data3) == 44 &&
              offsetof(ST_DBR, data4) == 66 && offsetof(ST_DBR, data5) == 82 && offsetof(ST_DBR, data6) == 446 &&
              offsetof(ST_DBR, data7) == 510);

// The boot record of a volume of `total_sec` sectors with `sec_per_clust`
// sectors per cluster and FATs of `fat_size` sectors.
ST_DBR make_dbr(std::uint8_t sec_per_clust, std::uint32_t total_sec, std::uint32_t fat_size);

}  // namespace vrdl

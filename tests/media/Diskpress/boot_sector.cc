/*
 * Turns the 512 raw bytes of a FAT32 boot sector into a BootSector by copying each field from its
 * fixed offset. Numbers are put together byte by byte as little-endian, so neither the host's byte
 * order nor the pointer's alignment matters. Nothing is validated: odd values and stored padding
 * come through for the tests to judge.
 */
#include "boot_sector.h"

namespace vrdl::testcard {
namespace {

std::uint16_t u16(const std::uint8_t* p, int at) { return static_cast<std::uint16_t>(p[at] | p[at + 1] << 8); }
std::uint32_t u32(const std::uint8_t* p, int at) {
  return static_cast<std::uint32_t>(u16(p, at)) | static_cast<std::uint32_t>(u16(p, at + 2)) << 16;
}
// The length is given, so zero bytes inside a field stay in the string.
std::string text(const std::uint8_t* p, int at, int n) { return std::string(reinterpret_cast<const char*>(p + at), n); }

}  // namespace

BootSector read_boot_sector(const std::uint8_t* p) {
  BootSector b{};
  b.jump[0] = p[0];
  b.jump[1] = p[1];
  b.jump[2] = p[2];
  b.oem_name = text(p, 3, 8);
  b.bytes_per_sector = u16(p, 11);
  b.sectors_per_cluster = p[13];
  b.reserved_sectors = u16(p, 14);
  b.fat_count = p[16];
  b.root_entries = u16(p, 17);
  b.total_sectors_16 = u16(p, 19);
  b.media = p[21];
  b.fat_size_16 = u16(p, 22);
  b.sectors_per_track = u16(p, 24);
  b.heads = u16(p, 26);
  b.hidden_sectors = u32(p, 28);
  b.total_sectors_32 = u32(p, 32);
  b.fat_size_32 = u32(p, 36);
  b.ext_flags = u16(p, 40);
  b.fs_version = u16(p, 42);
  b.root_cluster = u32(p, 44);
  b.fsinfo_sector = u16(p, 48);
  b.backup_boot_sector = u16(p, 50);
  b.drive_number = p[64];
  b.boot_signature = p[66];
  b.serial = u32(p, 67);
  b.label = text(p, 71, 11);
  b.fs_type = text(p, 82, 8);
  b.signature = u16(p, 510);
  return b;
}

}  // namespace vrdl::testcard

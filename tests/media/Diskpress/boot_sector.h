// A reader of the FAT32 boot sector written for the tests from the field
// meanings (BIOS parameter block and its FAT32 extension), independent of
// the card producer's own record, so that a field at a wrong offset or of a
// wrong width in either shows as a mismatch.
#pragma once

#include <cstdint>
#include <string>

namespace vrdl::testcard {

struct BootSector {
  std::uint8_t jump[3];
  std::string oem_name;  // 8 bytes as stored
  std::uint16_t bytes_per_sector;
  std::uint8_t sectors_per_cluster;
  std::uint16_t reserved_sectors;
  std::uint8_t fat_count;
  std::uint16_t root_entries;
  std::uint16_t total_sectors_16;
  std::uint8_t media;
  std::uint16_t fat_size_16;
  std::uint16_t sectors_per_track;
  std::uint16_t heads;
  std::uint32_t hidden_sectors;
  std::uint32_t total_sectors_32;
  std::uint32_t fat_size_32;
  std::uint16_t ext_flags;
  std::uint16_t fs_version;
  std::uint32_t root_cluster;
  std::uint16_t fsinfo_sector;
  std::uint16_t backup_boot_sector;
  std::uint8_t drive_number;
  std::uint8_t boot_signature;
  std::uint32_t serial;
  std::string label;    // 11 bytes as stored
  std::string fs_type;  // 8 bytes as stored
  std::uint16_t signature;

  // Where the volume's parts begin, in sectors, and its clusters.
  std::uint32_t first_fat() const { return reserved_sectors; }
  std::uint32_t data_start() const { return reserved_sectors + fat_count * fat_size_32; }
  std::uint32_t clusters() const { return (total_sectors_32 - data_start()) / sectors_per_cluster; }
};

// `p` holds 512 bytes.
BootSector read_boot_sector(const std::uint8_t* p);

}  // namespace vrdl::testcard

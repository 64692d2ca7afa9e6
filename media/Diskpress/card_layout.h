// Where an upgrade card's parts go. The card is one FAT32 volume from its
// first sector, with 61440 reserved sectors (the OTA image lives in them,
// from sector 128) and then two FATs and a one-cluster root directory.
// D, the usable size, is the card's capacity less the reserved sectors.
#pragma once

#include <cstdint>
#include <optional>

#include "core/bytes.h"

namespace vrdl {

// Usable sizes that a card may have: from 64 MiB, below 32 GiB.
inline constexpr std::int64_t kMinUsableSectors = 131072;
inline constexpr std::int64_t kMaxUsableSectors = 67108864;  // the first size refused

// Sectors written as the root directory and the clusters right after it.
inline constexpr int kRootSectors = 16;

// Sectors per cluster for a usable size D: 2 from 64 MiB, 4 from 128 MiB,
// 8 from 1 GiB; nullopt outside [kMinUsableSectors, kMaxUsableSectors).
std::optional<int> sectors_per_cluster(std::int64_t usable);

// Sectors of one FAT: enough 32-bit entries, 128 to a sector, for the
// clusters of D, rounded up. `spc` is 2, 4 or 8 and D within the bands.
int fat_sectors(std::int64_t usable, int spc);

// One FAT of `fat_size` sectors: entries 0 and 1 reserved, entry 2 (the
// root directory) ending its chain, every other cluster free.
Bytes fat_image(int fat_size);

}  // namespace vrdl

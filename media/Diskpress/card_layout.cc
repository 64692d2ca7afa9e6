#include "Diskpress/card_layout.h"

namespace vrdl {

std::optional<int> sectors_per_cluster(std::int64_t usable) {
  if (usable < kMinUsableSectors || usable >= kMaxUsableSectors) return std::nullopt;
  if (usable < 262144) return 2;
  if (usable < 2097152) return 4;
  return 8;
}

int fat_sectors(std::int64_t usable, int spc) {
  // The subtracted 64 stands for reserved sectors (not the card's 61440), so
  // the FAT is a little larger than the volume's clusters need.
  std::int64_t entries = usable - 64 + 2 * spc;
  std::int64_t per_sector = 128 * spc + 2;
  std::int64_t f = entries / per_sector;
  if (entries % per_sector != 0) ++f;
  return static_cast<int>(f);
}

Bytes fat_image(int fat_size) {
  Bytes fat(static_cast<std::size_t>(fat_size) * 512, 0);
  put_le32(&fat[0], 0x0FFFFFF8);
  put_le32(&fat[4], 0xFFFFFFFF);
  put_le32(&fat[8], 0x0FFFFFFF);
  return fat;
}

}  // namespace vrdl

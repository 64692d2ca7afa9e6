/*
 * Builds the sector in two steps: make_dbr sets the sizes that vary and the type text over the
 * struct's defaults, then encode writes the record field by field into a byte array.
 */
#include "Diskpress/st_dbr.h"

#include <algorithm>
#include <string_view>

#include "Vaultkit/buffers.h"
#include "core/bytes.h"

namespace vrdl {

ST_DBR::Image ST_DBR::encode() const {
  // The offsets below are literals that the struct's static_asserts do not check, so a field moved
  // there must be moved here too.
  Image b{};
  auto put_bytes = [&b](std::size_t at, const std::uint8_t* p, std::size_t n) { std::copy(p, p + n, b.begin() + at); };
  put_le32(&b[0], dbr_flag);
  put_bytes(4, reserve1, sizeof reserve1);
  b[12] = bytes_per_sec;
  b[13] = sec_per_clust;
  put_le16(&b[14], reserve_zone);
  b[16] = data1;
  put_le32(&b[17], reserve2);
  b[21] = data2;
  put_bytes(22, reserve3, sizeof reserve3);
  put_le32(&b[32], total_sec);
  put_le32(&b[36], fat_size);
  put_le32(&b[40], reserve4);
  put_le32(&b[44], data3);
  put_bytes(48, reserve5, sizeof reserve5);
  b[66] = data4;
  put_bytes(67, reserve6, sizeof reserve6);
  put_bytes(82, data5, sizeof data5);
  put_bytes(90, reserve7, sizeof reserve7);
  put_le16(&b[446], data6);
  put_bytes(448, reserve8, sizeof reserve8);
  put_le16(&b[510], data7);
  return b;
}

ST_DBR make_dbr(std::uint8_t sec_per_clust, std::uint32_t total_sec, std::uint32_t fat_size) {
  ST_DBR r;
  r.sec_per_clust = sec_per_clust;
  r.total_sec = total_sec;
  r.fat_size = fat_size;
  // The view is exactly 8 characters, the trailing spaces included, and fills data5 with no
  // terminating zero.
  buffer_copy(MutableByteView(r.data5, sizeof r.data5), std::string_view("FAT32   "), char_code);
  return r;
}

}  // namespace vrdl

/*
 * Inserts CRCs first and scrambles second, so the scrambling covers data and CRCs together. The
 * view overload does the CRC step itself and leaves the rest to the owning overload.
 */
#include "Imgcraft/partition_data.h"

#include <utility>

#include "core/large_bytes.h"

namespace vrdl {

Bytes process_partition_data(Numassist& math, Bytes data, std::size_t process_byte_unit, bool crc_flag,
                             bool encrypt_flag, std::uint32_t key) {
  if (crc_flag) {
    data = math.Insert_ITU_CRC16(data, process_byte_unit);
    // The scramble unit must include the CRC: 512-byte units become 514.
    process_byte_unit += 2;
  }
  if (encrypt_flag) {
    EncryptResult result = math.Encrypt(data, key, process_byte_unit);
    // An in-place result already sits in data; only a padded one replaces it.
    if (!result.in_place) data = std::move(result.padded);
  }
  return data;
}

Bytes process_partition_data(Numassist& math, ByteView data, std::size_t process_byte_unit, bool crc_flag,
                             bool encrypt_flag, std::uint32_t key) {
  if (!crc_flag)
    return process_partition_data(math, large_copy(data), process_byte_unit, false,
                                  encrypt_flag, key);
  return process_partition_data(math, math.Insert_ITU_CRC16(data, process_byte_unit), process_byte_unit + 2,
                                false, encrypt_flag, key);
}

}  // namespace vrdl

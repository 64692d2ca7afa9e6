// The data a partition receives: 2-byte CRCs inserted after every unit, and
// block scrambling with the chip's key, as the partition's record asks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Checkmill/numassist.h"
#include "core/bytes.h"

namespace vrdl {

// `data` processed for its partition: with `crc_flag`, each unit of
// `process_byte_unit` bytes (the last one zero-filled) followed by its
// CRC-16, and the unit grows by 2; then with `encrypt_flag`, scrambled in
// units of the current unit under `key`, zero-extended to whole units.
// Without either flag `data` comes back as it was given. `data` is the
// function's own copy, so the caller's array is never scrambled: a caller
// that keeps its data passes a copy, one that is done with it moves it in.
// `math` must have its library loaded; its errors pass out unchanged.
Bytes process_partition_data(Numassist& math, Bytes data, std::size_t process_byte_unit, bool crc_flag,
                             bool encrypt_flag, std::uint32_t key);
// As above for data the caller keeps: CRC insertion reads the view, and
// only data that is handed back or only scrambled is copied first.
Bytes process_partition_data(Numassist& math, ByteView data, std::size_t process_byte_unit, bool crc_flag,
                             bool encrypt_flag, std::uint32_t key);

}  // namespace vrdl

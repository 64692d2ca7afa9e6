// Two free functions of the link module for the session's reports: a
// transfer speed and a hex dump. Neither touches a device or link state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/bytes.h"

namespace vrdl {

// KiB per second of `bytes` moved in `time` seconds, counting whole KiB only
// (1536 bytes in 1 s give 1.0). A zero `time` prints "Zero divider: %f" and
// gives 0.
double speed_calculate(long long bytes, double time);

// Hex dump of `data_length` bytes from address `start_addr`: per row of up to
// 16 bytes a CR LF, the address as "%08X: ", then (row bytes / step_size)
// elements as " %02X" (" %08X" when step_size is 4). `data` holds elements of
// step_size bytes each (bytes, 16-bit or 32-bit words). Empty text for a zero
// length. Throws Error (kind "IndexError") when the rows need more elements
// than `data` holds, ("ValueError") for a zero step size; no text then.
std::string convert_hex_to_ascii(ByteView data, std::uint64_t start_addr, std::size_t data_length,
                                 std::size_t step_size = 1);
std::string convert_hex_to_ascii(std::span<const std::uint16_t> data, std::uint64_t start_addr,
                                 std::size_t data_length, std::size_t step_size);
std::string convert_hex_to_ascii(std::span<const std::uint32_t> data, std::uint64_t start_addr,
                                 std::size_t data_length, std::size_t step_size = 4);

}  // namespace vrdl

/*
 * Works out a transfer rate and lays out memory as hex rows. The overloads for bytes, 16-bit and
 * 32-bit words share one template, so the row layout and the bounds check are the same for them.
 */
#include "linkwire/helpers.h"

#include <fmt/printf.h>

#include "core/console.h"
#include "core/error.h"

namespace vrdl {

double speed_calculate(long long bytes, double time) {
  if (time == 0) {
    console_print(fmt::sprintf("Zero divider: %f", time));
    return 0;
  }
  // The integer division comes first, so a count below 1024 bytes gives 0 whatever the time.
  return static_cast<double>(bytes / 1024) / time;
}

namespace {

template <typename T>
std::string hex_dump(std::span<const T> data, std::uint64_t start_addr, std::size_t data_length,
                     std::size_t step_size) {
  if (step_size == 0) throw Error("hex dump step size is 0", "ValueError");
  // %02X is a minimum width: a 16-bit 0x1234 prints whole, 0x0012 as "12".
  const char* element_format = step_size == 4 ? " %08X" : " %02X";
  std::string text;
  std::size_t index = 0;
  while (data_length != 0) {
    text += "\r\n";
    const std::size_t line_bytes = data_length >= 16 ? 16 : data_length;
    text += fmt::sprintf("%08X: ", start_addr);
    // Rounds down: a last row of 6 bytes with step size 4 shows one element, and the other 2 bytes
    // are left out though the count and address still move by 6.
    const std::size_t elements = line_bytes / step_size;
    for (std::size_t i = 0; i < elements; ++i) {
      if (index + i >= data.size())
        throw Error(fmt::sprintf("hex dump needs element %d of %d", index + i, data.size()), "IndexError");
      text += fmt::sprintf(element_format, static_cast<std::uint64_t>(data[index + i]));
    }
    data_length -= line_bytes;
    start_addr += line_bytes;
    index += elements;
  }
  return text;
}

}  // namespace

std::string convert_hex_to_ascii(ByteView data, std::uint64_t start_addr, std::size_t data_length,
                                 std::size_t step_size) {
  return hex_dump(data, start_addr, data_length, step_size);
}
std::string convert_hex_to_ascii(std::span<const std::uint16_t> data, std::uint64_t start_addr,
                                 std::size_t data_length, std::size_t step_size) {
  return hex_dump(data, start_addr, data_length, step_size);
}
std::string convert_hex_to_ascii(std::span<const std::uint32_t> data, std::uint64_t start_addr,
                                 std::size_t data_length, std::size_t step_size) {
  return hex_dump(data, start_addr, data_length, step_size);
}

}  // namespace vrdl

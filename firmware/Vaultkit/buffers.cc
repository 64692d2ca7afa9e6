/*
 * Word sums over byte buffers and the padded directory form of short file names. Both checksums
 * first pass their size through require_size, so their loops can read without further tests.
 * file_8_3 measures in characters but cuts in bytes.
 */
#include "Vaultkit/buffers.h"

#include <fmt/format.h>

#include "core/error.h"

namespace vrdl {

namespace {

void require_size(ByteView data, std::size_t size, const char* what) {
  if (size > data.size())
    throw Error(fmt::format("{}: size {} exceeds the {} bytes of data", what, size, data.size()), "IndexError");
}

// Characters of UTF-8 text: every byte but the continuation bytes starts one.
std::size_t characters(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::uint32_t checksum_4(ByteView cbuffer, std::size_t size) {
  require_size(cbuffer, size, "checksum_4");
  std::uint32_t sum = 0;
  // Size 10 adds the words at 0 and 4 and leaves bytes 8 and 9 out.
  for (std::size_t i = 0; i + 4 <= size; i += 4) sum += get_le32(cbuffer.data() + i);
  return sum;
}

std::uint16_t checksum_2(ByteView cbuffer, std::size_t size) {
  require_size(cbuffer, size, "checksum_2");
  std::uint16_t sum = 0;
  // The addition is done in int; the cast brings it back to 16 bits at each step.
  for (std::size_t i = 0; i + 2 <= size; i += 2) sum = static_cast<std::uint16_t>(sum + get_le16(cbuffer.data() + i));
  return sum;
}

std::optional<std::string> file_8_3(std::string_view fname) {
  auto dot = fname.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::size_t pos = characters(fname.substr(0, dot));
  if (pos > 8) return std::nullopt;
  std::size_t e = characters(fname.substr(dot + 1));
  if (e > 3) return std::nullopt;
  std::string upper(fname);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // "boot.py" becomes "BOOT", four spaces, "PY" and one space. Names with multi-byte characters
  // take more than 11 bytes.
  return upper.substr(0, dot) + std::string(8 - pos, ' ') + upper.substr(dot + 1) + std::string(3 - e, ' ');
}

}  // namespace vrdl

#include "Otamill/ota_image.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

#include "Otamill/large_pages.h"
#include "Otamill/st_dir.h"
#include "core/error.h"

namespace vrdl {

using otamill::AlignSize;

namespace {

// zlib's crc32 takes a 32-bit length; feed it in pieces so that any size
// works.
std::uint32_t crc32_of(ByteView data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  constexpr std::size_t kPiece = 1u << 30;
  for (std::size_t at = 0; at < data.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, data.size() - at);
    crc = crc32(crc, data.data() + at, static_cast<uInt>(n));
  }
  return static_cast<std::uint32_t>(crc);
}

void check_member_name(const OtaMember& m) {
  for (char c : m.name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E)
      throw Error(
          fmt::format("OTA member name \"{}\" (inner file \"{}\") holds the byte 0x{:02X}: member names "
                      "must be printable ASCII",
                      printable_bytes(m.name), printable_bytes(m.source), b),
          "ValueError");
  }
}

}  // namespace

OtaLayout plan_ota_image(std::span<const std::uint64_t> member_lengths) {
  constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
  if (member_lengths.size() >= kLimit / kStDirSize)
    throw Error(fmt::format("OTA image of {} members is too large", member_lengths.size()), "ValueError");
  OtaLayout l;
  l.records = static_cast<std::uint32_t>(member_lengths.size() + 1);
  l.head_size = AlignSize(std::uint64_t{kStDirSize} * l.records, kOtaSector);
  std::uint64_t total = l.head_size + kOtaSector;
  for (std::uint64_t n : member_lengths) {
    // Checked at each step, so that the sum cannot wrap.
    if (n > kLimit)
      total = kLimit + 1;
    else
      total += AlignSize(n, kOtaSector);
    if (total > kLimit)
      throw Error(
          fmt::format("OTA image too large: more than {} bytes, the limit of its 32-bit length", kLimit),
          "ValueError");
  }
  l.length = total;
  return l;
}

std::uint32_t ota_head_checksum(std::optional<long long> ic_type, std::optional<long long> rom_version) {
  if (!ic_type || !rom_version) return 0;
  // Unsigned arithmetic: the low 32 bits are wanted, and a shift of a signed
  // value that overflows is undefined.
  const auto ic = static_cast<std::uint64_t>(*ic_type);
  const auto rom = static_cast<std::uint64_t>(*rom_version);
  return static_cast<std::uint32_t>(ic + (rom << 16));
}

Bytes build_ota_image(std::span<const OtaMember> members, std::uint32_t head_checksum) {
  std::vector<std::uint64_t> lengths;
  lengths.reserve(members.size());
  for (const OtaMember& m : members) {
    check_member_name(m);
    lengths.push_back(m.data.size());
  }
  const OtaLayout layout = plan_ota_image(lengths);

  // Filled front to back, each byte written once: the head area as zeros,
  // then each member's data and its zero padding, then the final sector.
  Bytes image;
  reserve_large(image, layout.length);
  image.resize(layout.head_size, 0);
  std::size_t record_at = kStDirSize;
  for (const OtaMember& m : members) {
    ST_DIR d;
    d.set_filename(m.name);
    d.address = m.address;
    d.attribute = m.attribute;
    d.checksum = crc32_of(m.data);
    d.length = static_cast<std::uint32_t>(m.data.size());
    d.offset = static_cast<std::uint32_t>(image.size());
    d.encode(MutableByteView(image).subspan(record_at, kStDirSize));
    record_at += kStDirSize;
    image.insert(image.end(), m.data.begin(), m.data.end());
    image.resize(AlignSize(image.size(), kOtaSector), 0);
  }
  image.resize(layout.length, 0);

  ST_DIR head;
  head.set_filename(kOtaHeadName);
  head.address = layout.records;
  head.offset = 0;
  head.length = static_cast<std::uint32_t>(layout.length);
  head.checksum = head_checksum;
  head.attribute = 0;
  head.encode(MutableByteView(image).subspan(0, kStDirSize));
  // The head area's CRC is taken with the attribute field still 0.
  head.attribute = crc32_of(ByteView(image).first(layout.head_size));
  head.encode(MutableByteView(image).subspan(0, kStDirSize));
  return image;
}

}  // namespace vrdl

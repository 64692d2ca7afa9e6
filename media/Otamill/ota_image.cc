/*
 * Checks and measures an OTA image before any member data moves, then lets the arena assemble it.
 * build_ota_image passes each name through check_ota_member_name and the collected lengths through
 * plan_ota_image, and either may throw while no array exists yet. The planned length then sizes
 * the arena, which takes the members in the caller's order. The functions share no state.
 */
#include "Otamill/ota_image.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "Otamill/ota_arena.h"
#include "Otamill/st_dir.h"
#include "core/error.h"

namespace vrdl {

using otamill::AlignSize;

void check_ota_member_name(const OtaMember& m) {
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

OtaLayout plan_ota_image(std::span<const std::uint64_t> member_lengths) {
  constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
  // Keeps 32 bytes times the record count, head record included, within 32 bits, so the cast of
  // the count below loses nothing.
  if (member_lengths.size() >= kLimit / kStDirSize)
    throw Error(fmt::format("OTA image of {} members is too large", member_lengths.size()), "ValueError");
  OtaLayout l;
  l.records = static_cast<std::uint32_t>(member_lengths.size() + 1);
  l.head_size = AlignSize(std::uint64_t{kStDirSize} * l.records, kOtaSector);
  // Starts with the head area and the closing sector. Members of 100 and 513 bytes give 3 records,
  // a head of 96 rounded up to 512, and 512 + 512 + 512 + 1024 = 2560 in total.
  std::uint64_t total = l.head_size + kOtaSector;
  // A length over the limit never reaches AlignSize, whose x + y - 1 could itself wrap near the
  // top of 64 bits.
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
  // A sum, not an OR: bits of ic_type above the low 16 add into the rom_version half. 5 and 2 give
  // 0x20005.
  return static_cast<std::uint32_t>(ic + (rom << 16));
}

Bytes build_ota_image(std::span<const OtaMember> members, std::uint32_t head_checksum) {
  // Refused before the data is copied anywhere.
  std::vector<std::uint64_t> lengths;
  lengths.reserve(members.size());
  for (const OtaMember& m : members) {
    check_ota_member_name(m);
    lengths.push_back(m.data.size());
  }
  const OtaLayout layout = plan_ota_image(lengths);

  OtaImageArena arena(layout.length);
  for (const OtaMember& m : members) arena.add(m, m.data);
  return arena.finish(head_checksum);
}

}  // namespace vrdl

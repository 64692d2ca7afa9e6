// The OTA image: a head area of 32-byte directory records (the head record,
// then one per member), zeros up to a 512-byte boundary, each member's data
// at a 512-byte boundary, and one final sector of zeros. Everything is laid
// out in memory (Otamill/ota_arena.h builds it); nothing here touches a
// file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Otamill/ota_member.h"
#include "core/bytes.h"

namespace vrdl {

namespace otamill {
// x rounded up to a multiple of y (0 stays 0). y must not be 0.
constexpr std::uint64_t AlignSize(std::uint64_t x, std::uint64_t y) { return (x + y - 1) / y * y; }
}  // namespace otamill

inline constexpr std::uint64_t kOtaSector = 512;
// The head record's name: "QRZTEST0" and four zero bytes.
inline constexpr char kOtaHeadName[] = "QRZTEST0";

// The sizes that the member lengths give.
struct OtaLayout {
  std::uint32_t records = 0;    // R: members + the head record
  std::uint64_t head_size = 0;  // H: 32 R rounded up to 512
  std::uint64_t length = 0;     // L: H + every member's 512-rounded space + 512
};

// Throws Error ("ValueError") when L does not fit the head record's 32-bit
// length field.
OtaLayout plan_ota_image(std::span<const std::uint64_t> member_lengths);

// The head record's checksum: the low 32 bits of ic_type + (rom_version <<
// 16) when both are present, else 0.
std::uint32_t ota_head_checksum(std::optional<long long> ic_type, std::optional<long long> rom_version);

// Throws Error ("ValueError") naming the member and its inner file when the
// name holds a byte outside printable ASCII (one byte per character on the
// device).
void check_ota_member_name(const OtaMember& m);

// Lays out the image of `members` (in this order) with the head record's
// `checksum` field set to `head_checksum`; returns L bytes. Names longer than
// 12 characters are cut to their first 12. Throws Error ("ValueError"),
// before anything is allocated, for a member name with a byte outside
// printable ASCII and for an image beyond 32 bits.
Bytes build_ota_image(std::span<const OtaMember> members, std::uint32_t head_checksum);

}  // namespace vrdl

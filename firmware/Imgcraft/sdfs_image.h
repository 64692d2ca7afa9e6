// The SDFS image: a flat directory of 32-byte entries (a head entry, one
// entry per member, a zero terminating entry) followed by the members' data,
// each in a slot aligned to the unit. These functions build a new image or
// extend an existing one in memory; they read no file and write none.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Imgcraft/base_imgcraft.h"
#include "core/bytes.h"
#include "logger/logger.h"

namespace vrdl {

// A list of member triples, as the collectors give it.
using SdFileList = std::vector<file_info_list>;

inline constexpr std::size_t kSdfsEntrySize = 32;
inline constexpr std::size_t kSdfsNameSize = 12;
// Every offset and length of an image is a 32-bit field.
inline constexpr std::uint64_t kSdfsMaxImage = 0xFFFFFFFFu;

// One directory entry, little-endian, no gaps: filename at 0, offset at 12,
// length at 16, reserved[0] at 20, reserved[1] at 24, checksum at 28.
struct SD_FILE_DIR {
  std::array<std::uint8_t, kSdfsNameSize> filename{};
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::array<std::uint32_t, 2> reserved{};
  std::uint32_t checksum = 0;

  // `entry` holds at least 32 bytes (not checked beyond an assertion).
  static SD_FILE_DIR decode(ByteView entry);
  void encode(MutableByteView entry) const;
};
static_assert(sizeof(SD_FILE_DIR) == kSdfsEntrySize);

// A drive prefix: an ASCII letter and ':' ("C:"). "1:x.bin" has none.
bool has_drive_prefix(std::string_view path);

// The last component of a path: what follows the last "/" or "\" or a drive
// prefix; a plain name is its own base name.
std::string_view file_base_name(std::string_view path);

// The stored form of a member name: its first 12 bytes, zero-filled after a
// shorter name. Throws Error ("ValueError") naming the member when a byte is
// outside 0x20-0x7E: the directory holds single-byte characters only.
std::array<std::uint8_t, kSdfsNameSize> sdfs_stored_name(std::string_view name);

// Of the elements that share a base name (name_of(element), then
// file_base_name), keeps the last one; kept elements stay in their order.
// Names are compared exactly, case included.
template <typename List, typename NameOf>
void keep_last_of_each_name(List& list, NameOf name_of) {
  std::vector<bool> keep(list.size(), false);
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = list.size(); i-- > 0;) keep[i] = seen.insert(file_base_name(name_of(list[i]))).second;
  if (seen.size() == list.size()) return;
  List kept;
  kept.reserve(seen.size());
  for (std::size_t i = 0; i < list.size(); ++i)
    if (keep[i]) kept.push_back(std::move(list[i]));
  list = std::move(kept);
}

// A new image of the members (duplicates removed from `members` first):
// entries hold the length rounded up to 4 and the checksum over it, slots are
// the data arrays rounded up to `unit`. nullopt for an empty list. Logs
// "Total SD file data size: 0x%x" at debug level and warns when two members'
// stored names agree. Throws Error ("ValueError") before allocating, the list
// already shortened, for a bad name, a member whose length exceeds its data,
// or an image beyond 32-bit lengths.
std::optional<Bytes> build_sdfs_image(SdFileList& members, std::size_t unit, Logger& log);

// `sdfs_data` extended by the members (duplicates removed from `members`
// first), appended after the existing ones with exact lengths. An empty list
// gives `sdfs_data` back as it came. The existing image is checked before
// anything is allocated: at least 32 bytes, its head's length L and count n
// with 32 * (n + 2) <= L <= size, a zero terminating entry after the n
// entries and every member inside the image past the entries; bytes beyond L
// are dropped. Throws Error ("ValueError") for a malformed image, a bad name,
// a member whose length exceeds its data, or a result beyond 32-bit lengths.
// Warns when a new member's stored name is already in the image or agrees
// with another new one.
Bytes append_sdfs_image(Bytes sdfs_data, SdFileList& members, std::size_t unit, Logger& log);

}  // namespace vrdl

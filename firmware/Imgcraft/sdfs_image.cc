/*
 * Builds SDFS images in memory and extends existing ones. Both entry points shorten the caller's
 * member list to the last of each base name, then check the members, and settle the total size in
 * 64 bits before they allocate the image. Entries and data are written next, and the head entry
 * last, because its two checksums cover bytes that must already be in place. Extending first
 * validates the old image into an ExistingSdfs, whose counts and bounds the copying step then
 * relies on without checking them again.
 */
#include "Imgcraft/sdfs_image.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cassert>
#include <map>

#include "Vaultkit/buffers.h"
#include "core/error.h"

namespace vrdl {

namespace {

// Eight characters without a terminator; the remaining four bytes of the 12-byte name field stay
// zero.
constexpr std::uint8_t kHeadName[] = {'s', 'd', 'f', 's', '.', 'b', 'i', 'n'};

// Rounds x up to a multiple of unit, so 160 with unit 512 gives 512 and 512 stays 512. The unit
// must not be zero, which is why check_unit runs before the sizes are computed.
std::uint64_t align_up(std::uint64_t x, std::uint64_t unit) { return (x + unit - 1) / unit * unit; }

// A name as it can be shown in a message: printable bytes as they are,
// others as \xNN.
std::string printable(std::string_view name) {
  std::string out;
  // The unsigned type keeps bytes from 0x80 up positive, so they fail the range test and print as
  // two hex digits.
  for (unsigned char c : name) {
    if (c >= 0x20 && c <= 0x7E)
      out += static_cast<char>(c);
    else
      out += fmt::format("\\x{:02X}", c);
  }
  return out;
}

std::string stored_text(const std::array<std::uint8_t, kSdfsNameSize>& name) {
  std::string s(name.begin(), name.end());
  // A name that fills all 12 bytes has no zero; find then gives npos and substr keeps the whole
  // name.
  return printable(s.substr(0, s.find('\0')));
}

// checksum_4 over `count` bytes of `data`, bytes past the end of the data
// counting as zero (count exceeds the data by at most 3 where it is used).
std::uint32_t checksum_zero_extended(ByteView data, std::size_t count) {
  if (count <= data.size()) return checksum_4(data, count);
  // With 5 bytes of data and a count of 8, whole is 4: the first word is summed directly and the
  // fifth byte goes into a tail padded with three zeros. Just one word is added for the tail, so
  // the count must be the data size rounded up to 4.
  const std::size_t whole = data.size() / 4 * 4;
  std::uint32_t sum = checksum_4(data, whole);
  std::uint8_t tail[4] = {0, 0, 0, 0};
  std::copy(data.begin() + static_cast<std::ptrdiff_t>(whole), data.end(), tail);
  return sum + get_le32(tail);
}

void check_unit(std::size_t unit) {
  if (unit == 0) throw Error("SDFS unit must be at least 1", "ValueError");
}

// Names stored alike (the cut at 12 bytes, or a repeated name) make two
// entries that a device cannot tell apart by name: a warning, since a device
// may reach members by position.
void warn_alike(const SdFileList& members, Logger& log) {
  std::map<std::array<std::uint8_t, kSdfsNameSize>, std::string> seen;
  for (const auto& m : members) {
    auto stored = sdfs_stored_name(m.name);
    // emplace leaves an existing entry alone, so a third member with the same stored form is
    // reported against the first one, not the second.
    auto [it, fresh] = seen.emplace(stored, m.name);
    if (!fresh)
      log.warning(fmt::format("SDFS members {} and {} share the stored name {}", printable(it->second),
                              printable(m.name), stored_text(stored)));
  }
}

// Checks what the image builders rely on of every member, before anything
// is allocated.
void check_members(const SdFileList& members) {
  for (const auto& m : members) {
    // Called only for its exception on an unprintable byte; the stored name is built again when
    // the entry is written.
    sdfs_stored_name(m.name);
    if (m.length > m.data.size())
      throw Error(fmt::format("SDFS member {}: length {} exceeds its {} bytes of data", printable(m.name),
                              m.length, m.data.size()),
                  "ValueError");
  }
}

// Must run before member_entry and the head are filled in, since those narrow 64-bit positions and
// lengths to the 32-bit fields.
void check_image_size(std::uint64_t size) {
  if (size > kSdfsMaxImage)
    throw Error(fmt::format("SDFS image of {} bytes exceeds the 32-bit length fields", size), "ValueError");
}

// The casts lose nothing, because the callers have already passed the image's total size through
// check_image_size. Both reserved words stay zero in a member's entry.
SD_FILE_DIR member_entry(const file_info_list& m, std::uint64_t offset, std::uint64_t length,
                         std::uint32_t sum) {
  SD_FILE_DIR e;
  e.filename = sdfs_stored_name(m.name);
  e.offset = static_cast<std::uint32_t>(offset);
  e.length = static_cast<std::uint32_t>(length);
  e.checksum = sum;
  return e;
}

MutableByteView at(Bytes& image, std::uint64_t pos) {
  return MutableByteView(image).subspan(pos, kSdfsEntrySize);
}

}  // namespace

SD_FILE_DIR SD_FILE_DIR::decode(ByteView entry) {
  assert(entry.size() >= kSdfsEntrySize);
  SD_FILE_DIR e;
  std::copy_n(entry.begin(), kSdfsNameSize, e.filename.begin());
  e.offset = get_le32(entry.data() + 12);
  e.length = get_le32(entry.data() + 16);
  e.reserved[0] = get_le32(entry.data() + 20);
  e.reserved[1] = get_le32(entry.data() + 24);
  e.checksum = get_le32(entry.data() + 28);
  return e;
}

// Fields are written one by one through put_le32, so the stored byte order does not depend on the
// host.
void SD_FILE_DIR::encode(MutableByteView entry) const {
  assert(entry.size() >= kSdfsEntrySize);
  std::copy(filename.begin(), filename.end(), entry.begin());
  put_le32(entry.data() + 12, offset);
  put_le32(entry.data() + 16, length);
  put_le32(entry.data() + 20, reserved[0]);
  put_le32(entry.data() + 24, reserved[1]);
  put_le32(entry.data() + 28, checksum);
}

bool has_drive_prefix(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::string_view file_base_name(std::string_view path) {
  // A separator takes precedence over a drive prefix: "C:\fw\a.bin" gives "a.bin" here, while
  // "C:a.bin" reaches the prefix test below. A path ending in a separator gives an empty name.
  auto cut = path.find_last_of("/\\");
  if (cut != std::string_view::npos) return path.substr(cut + 1);
  if (has_drive_prefix(path)) return path.substr(2);
  return path;
}

std::array<std::uint8_t, kSdfsNameSize> sdfs_stored_name(std::string_view name) {
  // The whole name is tested, so a bad byte after the twelfth throws although it would not be
  // stored.
  for (unsigned char c : name) {
    if (c < 0x20 || c > 0x7E)
      throw Error(fmt::format("SDFS member name {} holds a byte outside 0x20-0x7E", printable(name)),
                  "ValueError");
  }
  std::array<std::uint8_t, kSdfsNameSize> stored{};
  buffer_copy(MutableByteView(stored), name, char_code);
  return stored;
}

std::optional<Bytes> build_sdfs_image(SdFileList& members, std::size_t unit, Logger& log) {
  if (members.empty()) return std::nullopt;
  check_unit(unit);
  // Runs before check_members, so a dropped duplicate is not checked and cannot make the call
  // fail.
  keep_last_of_each_name(members, [](const file_info_list& m) -> std::string_view { return m.name; });
  check_members(members);

  const std::uint64_t n = members.size();
  // The two extra entries are the head and the zero terminating entry. Three members need 32 * 5 =
  // 160 bytes, which a unit of 512 rounds up to 512, the offset of the first member's data.
  const std::uint64_t dir_size = align_up(kSdfsEntrySize * (n + 2), unit);
  std::uint64_t total = dir_size;
  // Slots are sized from the whole data array, not from m.length; the advance of data_pos in the
  // loop below must use the same formula or the data would not fit the total.
  for (const auto& m : members) total += align_up(m.data.size(), unit);
  check_image_size(total);
  warn_alike(members, log);
  log.debug(fmt::sprintf("Total SD file data size: 0x%x", total));

  // The zero fill supplies the terminating entry and the padding after the directory and in the
  // slots; nothing writes these later.
  Bytes image(total, 0);
  std::uint64_t data_pos = dir_size;
  std::uint64_t entry_pos = kSdfsEntrySize;
  for (const auto& m : members) {
    // The entry records the rounded length: 5 bytes are listed as 8, and the checksum counts the
    // three missing bytes as zero when the data array ends at 5.
    const std::uint64_t rounded = align_up(m.length, 4);
    member_entry(m, data_pos, rounded, checksum_zero_extended(m.data, rounded)).encode(at(image, entry_pos));
    std::copy(m.data.begin(), m.data.end(), image.begin() + static_cast<std::ptrdiff_t>(data_pos));
    data_pos += align_up(m.data.size(), unit);
    entry_pos += kSdfsEntrySize;
  }

  // The head reuses the member layout with other meanings: offset holds the member count, length
  // the size of the whole image, checksum covers the data area and reserved[1] the directory.
  SD_FILE_DIR head;
  std::copy(std::begin(kHeadName), std::end(kHeadName), head.filename.begin());
  head.offset = static_cast<std::uint32_t>(n);
  head.length = static_cast<std::uint32_t>(total);
  head.checksum = checksum_4(ByteView(image).subspan(dir_size), total - dir_size);
  // Covers the n member entries and the terminating entry, but not the head itself, so it can be
  // computed before the head is encoded.
  head.reserved[1] = checksum_4(ByteView(image).subspan(kSdfsEntrySize), kSdfsEntrySize * (n + 1));
  head.encode(at(image, 0));
  return image;
}

namespace {

// What appending takes from an existing image, every part of it checked.
struct ExistingSdfs {
  SD_FILE_DIR head;
  std::uint64_t count = 0;        // its members
  std::uint64_t length = 0;       // the head's image length
  std::uint64_t entries_end = 0;  // past its entries, where its data area starts
  std::map<std::array<std::uint8_t, kSdfsNameSize>, std::string> names;
};

// The existing image comes from a package or a file beside it: everything
// that appending reads from it is checked here first.
ExistingSdfs read_existing_sdfs(ByteView sdfs_data) {
  // The head can be decoded only when a full entry is present.
  if (sdfs_data.size() < kSdfsEntrySize)
    throw Error(fmt::format("malformed SDFS image: {} bytes, less than a head entry", sdfs_data.size()),
                "ValueError");
  ExistingSdfs old;
  old.head = SD_FILE_DIR::decode(sdfs_data);
  const std::uint64_t n = old.head.offset;
  old.count = n;
  old.length = old.head.length;
  // Computed in 64 bits: a count near 2^32 times 32 would wrap in 32 bits and slip past the next
  // test.
  old.entries_end = kSdfsEntrySize * (n + 1);
  if (old.entries_end + kSdfsEntrySize > old.length)
    throw Error(
        fmt::format("malformed SDFS image: {} entries and a terminating entry do not fit its length {}", n,
                    old.length),
        "ValueError");
  // Together with the previous test this puts the terminating entry inside the bytes held, which
  // the subspan below needs.
  if (old.length > sdfs_data.size())
    throw Error(fmt::format("malformed SDFS image: its length {} exceeds the {} bytes held", old.length,
                            sdfs_data.size()),
                "ValueError");
  const auto terminator = sdfs_data.subspan(old.entries_end, kSdfsEntrySize);
  if (std::any_of(terminator.begin(), terminator.end(), [](std::uint8_t b) { return b != 0; }))
    throw Error(fmt::format("malformed SDFS image: no zero terminating entry after its {} entries", n),
                "ValueError");
  for (std::uint64_t i = 1; i <= n; ++i) {
    const SD_FILE_DIR e = SD_FILE_DIR::decode(sdfs_data.subspan(kSdfsEntrySize * i));
    // The sum is widened first: offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 in 32 bits
    // and look as if it were inside the image.
    if (e.offset < old.entries_end || std::uint64_t{e.offset} + e.length > old.length)
      throw Error(
          fmt::format("malformed SDFS image: member {} ({} bytes at {}) lies outside its data area {}-{}", i,
                      e.length, e.offset, old.entries_end, old.length),
          "ValueError");
    old.names.emplace(e.filename, stored_text(e.filename));
  }
  return old;
}

// The checked image `sdfs_data` (read as `old`) with the checked members
// after its own: the new entries go after the old ones, which move their
// data along by the entries' size, and the new data after the old data.
Bytes append_members(ByteView sdfs_data, const ExistingSdfs& old, const SdFileList& members, std::size_t unit,
                     Logger& log) {
  const std::uint64_t n = old.count;
  const std::uint64_t m = members.size();
  const std::uint64_t added_entries = kSdfsEntrySize * m;
  std::uint64_t added_data = 0;
  // New slots are sized from the exact length, unlike in build_sdfs_image, because only f.length
  // bytes of each member are copied below.
  for (const auto& f : members) added_data += align_up(f.length, unit);
  const std::uint64_t total = old.length + added_entries + added_data;
  check_image_size(total);
  for (const auto& f : members) {
    if (old.names.count(sdfs_stored_name(f.name)))
      log.warning(
          fmt::format("SDFS member {} is already in the image; the new entry follows the existing one",
                      printable(f.name)));
  }
  warn_alike(members, log);

  Bytes image(total, 0);
  const auto src = sdfs_data.begin();
  // The head and old entries keep their place. The second copy moves the terminating entry and the
  // old data together, leaving a gap of added_entries bytes for the new entries.
  std::copy(src, src + static_cast<std::ptrdiff_t>(old.entries_end), image.begin());
  std::copy(src + static_cast<std::ptrdiff_t>(old.entries_end), src + static_cast<std::ptrdiff_t>(old.length),
            image.begin() + static_cast<std::ptrdiff_t>(old.entries_end + added_entries));
  for (std::uint64_t i = 1; i <= n; ++i) {
    auto entry = at(image, kSdfsEntrySize * i);
    // Only the offset field at byte 12 changes. With one old member and two new ones, data at 96
    // moves to 160, so its entry must grow by 64.
    put_le32(entry.data() + 12, static_cast<std::uint32_t>(get_le32(entry.data() + 12) + added_entries));
  }

  // New data follows the moved old data, and the first new entry takes the position the
  // terminating entry had.
  std::uint64_t data_pos = old.length + added_entries;
  std::uint64_t entry_pos = old.entries_end;
  for (const auto& f : members) {
    member_entry(f, data_pos, f.length, checksum_4(f.data, f.length)).encode(at(image, entry_pos));
    std::copy_n(f.data.begin(), f.length, image.begin() + static_cast<std::ptrdiff_t>(data_pos));
    data_pos += align_up(f.length, unit);
    entry_pos += kSdfsEntrySize;
  }

  // Starting from the old head carries its name and reserved[0] over unchanged.
  SD_FILE_DIR head = old.head;
  // The end of the last member entry, where the terminating entry now begins. The data checksum
  // starts here, and the directory checksum stops here.
  const std::uint64_t dir_end = kSdfsEntrySize * (n + m + 1);
  head.offset = static_cast<std::uint32_t>(n + m);
  head.length = static_cast<std::uint32_t>(total);
  head.checksum = checksum_4(ByteView(image).subspan(dir_end), total - dir_end);
  head.reserved[1] = checksum_4(ByteView(image).subspan(kSdfsEntrySize), dir_end - kSdfsEntrySize);
  head.encode(at(image, 0));
  return image;
}

}  // namespace

Bytes append_sdfs_image(Bytes sdfs_data, SdFileList& members, std::size_t unit, Logger& log) {
  // An empty list returns before the unit or the existing image is looked at, so neither can cause
  // an error.
  if (members.empty()) return sdfs_data;
  check_unit(unit);
  keep_last_of_each_name(members, [](const file_info_list& m) -> std::string_view { return m.name; });
  check_members(members);
  const ExistingSdfs old = read_existing_sdfs(sdfs_data);
  return append_members(sdfs_data, old, members, unit, log);
}

}  // namespace vrdl

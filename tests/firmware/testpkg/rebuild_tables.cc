/*
 * Builds the bytes behind the SDFS and parameter-file tests: an image with a directory and
 * checksums, and a file that ends in a version record. add_rebuild_tables has to run after the
 * inner files, since its one-member image replaces the plain pattern stored under the same name.
 * Both builders size their buffer first and then write fields at fixed offsets, so put32 does no
 * growing.
 */
#include <algorithm>

#include "testpkg/sdfs_parts.h"
#include "testpkg/testpkg.h"

namespace vrdl::testpkg {

namespace {

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Adds whole little-endian words modulo 2^32 and ignores one to three bytes left at the end: of 70
// bytes, the first 68 count.
std::uint32_t sum32(const Bytes& b, std::size_t begin, std::size_t end) {
  std::uint32_t s = 0;
  for (std::size_t at = begin; at + 4 <= end; at += 4)
    s += static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
  return s;
}

}  // namespace

// The SDFS images: the system SDFS is named but not held (it is built), the
// tone SDFS is an image of one member (it is extended). The parameter file
// stays as the inner files have it; add_version_record gives it a record.
void add_rebuild_tables(PackageParts& p) {
  p.table("SYS_SDFS", json::array({json::array({kSysSdfsName})}));
  p.table("TONE_SDFS", json::array({json::array({kSdfsName})}));
  p.inner_file(kSdfsName, sdfs_image({{kToneMember, pattern(70, 6)}}));
}

void add_version_record(PackageParts& p) { p.inner_file(kParamName, param_file(600)); }

Bytes sdfs_image(const std::vector<std::pair<std::string, Bytes>>& members) {
  const std::size_t n = members.size();
  // One slot for the head, n for the entries and one that stays zero. A single member of 70 bytes
  // gives dir = 96, a data slot of 96 and length = 192.
  const std::size_t dir = 32 * (n + 2);
  std::size_t length = dir;
  for (const auto& m : members) length += (m.second.size() + 31) / 32 * 32;
  Bytes image(length, 0);
  std::size_t at = dir;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& [name, data] = members[i];
    const std::size_t entry = 32 * (i + 1);
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 12),
                image.begin() + static_cast<std::ptrdiff_t>(entry));
    put32(image, entry + 12, static_cast<std::uint32_t>(at));
    put32(image, entry + 16, static_cast<std::uint32_t>(data.size()));
    put32(image, entry + 28, sum32(data, 0, data.size()));
    std::copy(data.begin(), data.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    at += (data.size() + 31) / 32 * 32;
  }
  const std::string head = "sdfs.bin";
  std::copy(head.begin(), head.end(), image.begin());
  put32(image, 12, static_cast<std::uint32_t>(n));
  put32(image, 16, static_cast<std::uint32_t>(length));
  // Both sums need the entries and data in place. The second covers the padded slots, so it
  // includes tail bytes that a member's own sum drops.
  put32(image, 24, sum32(image, 32, 32 * (n + 1)));
  put32(image, 28, sum32(image, dir, length));
  return image;
}

Bytes param_file(std::size_t size) {
  Bytes file = pattern(size, 3);
  // A size below 128 would wrap around here. For 600 the record starts at 472, its name at 484 and
  // its board at 548.
  const std::size_t at = size - 128;
  std::fill(file.begin() + static_cast<std::ptrdiff_t>(at), file.end(), 0);
  const std::string magic = "FVER", name = "release 1", board = "board-7";
  std::copy(magic.begin(), magic.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
  put32(file, at + 4, 1);
  put32(file, at + 8, 0x0307);
  std::copy(name.begin(), name.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 12));
  std::copy(board.begin(), board.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 76));
  return file;
}

}  // namespace vrdl::testpkg

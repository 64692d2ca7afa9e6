#include "ota_reader.h"
#include "testkit/process.h"
#include "testkit/shell.h"

#include <zlib.h>

#include <cstdlib>
#include <stdexcept>

namespace vrdl::otatest {
namespace {

constexpr std::uint64_t kSector = 512;

std::uint64_t round_up(std::uint64_t x) { return (x + kSector - 1) / kSector * kSector; }

// Reads little-endian and does not check the range; callers make sure that four bytes are there.
std::uint32_t u32_at(ByteView b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

std::uint32_t crc(ByteView b) {
  // For a null buffer zlib returns the initial value 0, which is also the CRC-32 of no bytes.
  return static_cast<std::uint32_t>(::crc32(0L, b.empty() ? nullptr : b.data(), static_cast<uInt>(b.size())));
}

void require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

void require_zero(ByteView b, std::uint64_t from, std::uint64_t to, const std::string& what) {
  for (std::uint64_t i = from; i < to; ++i)
    require(b[i] == 0, what + ": byte " + std::to_string(i) + " is not zero");
}

DirRecord record_at(ByteView b, std::size_t at, const std::string& what) {
  DirRecord r;
  for (int i = 0; i < 12; ++i) r.filename[i] = b[at + i];
  std::size_t n = 0;
  while (n < 12 && r.filename[n] != 0) ++n;
  r.name.assign(r.filename.begin(), r.filename.begin() + static_cast<std::ptrdiff_t>(n));
  // Once a zero ends the name, the rest of the field must be zero too; a name of twelve bytes
  // leaves nothing to check.
  for (std::size_t i = n; i < 12; ++i)
    require(r.filename[i] == 0, what + ": bytes behind the name are not zero");
  r.address = u32_at(b, at + 12);
  r.offset = u32_at(b, at + 16);
  r.length = u32_at(b, at + 20);
  r.attribute = u32_at(b, at + 24);
  r.checksum = u32_at(b, at + 28);
  return r;
}

}  // namespace

OtaFile read_ota(ByteView b) {
  require(b.size() >= 2 * kSector, "image shorter than two sectors");
  require(b.size() % kSector == 0, "image size is not a multiple of 512");
  OtaFile f;
  f.head = record_at(b, 0, "head record");
  const std::array<std::uint8_t, 12> head_name{'Q', 'R', 'Z', 'T', 'E', 'S', 'T', '0', 0, 0, 0, 0};
  require(f.head.filename == head_name, "head name is not QRZTEST0");
  require(f.head.offset == 0, "head offset is not 0");
  require(f.head.length == b.size(), "head length " + std::to_string(f.head.length) +
                                         " is not the image size " + std::to_string(b.size()));
  const std::uint64_t records = f.head.address;
  require(records >= 1, "head gives no records");
  f.head_size = round_up(32 * records);
  // This must precede the zero check and the copy below, which index up to head_size. It also
  // leaves room for the final sector.
  require(f.head_size + kSector <= b.size(), "head area runs past the image");
  require_zero(b, 32 * records, f.head_size, "head area behind the records");

  Bytes head_area(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(f.head_size));
  // The attribute field holds the CRC-32 itself, so it counts as zero in the sum; the copy leaves
  // the caller's image alone.
  for (int i = 24; i < 28; ++i) head_area[i] = 0;
  require(crc(head_area) == f.head.attribute, "head CRC-32 does not match the head area");

  std::uint64_t next = f.head_size;
  for (std::uint64_t k = 1; k < records; ++k) {
    const std::string what = "record " + std::to_string(k);
    DirRecord r = record_at(b, 32 * k, what);
    // Members must follow each other without gaps or overlaps, so the expected offset is known
    // before the record is read.
    require(r.offset == next,
            what + ": offset " + std::to_string(r.offset) + ", expected " + std::to_string(next));
    const std::uint64_t space = round_up(r.length);
    // The sum is done in 64 bits, so a length near 2^32 cannot wrap past this check.
    require(next + space + kSector <= b.size(), what + ": data runs past the image");
    ByteView data = b.subspan(next, r.length);
    require(crc(data) == r.checksum, what + ": CRC-32 does not match the data");
    require_zero(b, next + r.length, next + space, what + " padding");
    f.data.emplace_back(data.begin(), data.end());
    f.members.push_back(r);
    next += space;
  }
  // With the size equal to the end of the data plus 512, no stray sectors can hide behind the
  // members.
  require(next + kSector == b.size(), "image is not the members plus one final sector");
  require_zero(b, next, b.size(), "final sector");
  return f;
}

bool xmllint_accepts(const std::string& path) {
  return testkit::run_shell("xmllint --noout " + testkit::quote(path)).status == 0;
}

}  // namespace vrdl::otatest

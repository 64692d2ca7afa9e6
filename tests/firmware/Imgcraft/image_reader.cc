#include "image_reader.h"

#include <zlib.h>

#include <stdexcept>

namespace vrdl::imgread {

std::uint32_t le32(ByteView data, std::size_t at) {
  if (at + 4 > data.size()) throw std::runtime_error("read past the end");
  return get_le32(&data[at]);
}

std::uint32_t word_sum(ByteView data, std::size_t begin, std::size_t end) {
  std::uint32_t sum = 0;
  // One to three bytes left over at the end are not added: for the range 0 to 10 the words at 0
  // and 4 count.
  for (std::size_t at = begin; at + 4 <= end; at += 4) sum += le32(data, at);
  return sum;
}

Entry entry_at(ByteView image, std::size_t at) {
  if (at + 32 > image.size()) throw std::runtime_error("entry past the end");
  Entry e;
  e.raw_name.assign(reinterpret_cast<const char*>(image.data() + at), 12);
  e.name = e.raw_name.substr(0, e.raw_name.find('\0'));
  e.offset = le32(image, at + 12);
  e.length = le32(image, at + 16);
  e.reserved0 = le32(image, at + 20);
  e.reserved1 = le32(image, at + 24);
  e.checksum = le32(image, at + 28);
  return e;
}

Sdfs read_sdfs(ByteView image) {
  Sdfs s;
  s.head = entry_at(image, 0);
  // The head fills slot 0, so member i starts at 32 * i. With two members the entries are at 32
  // and 64, and the terminator is looked for at 96 to 127.
  for (std::uint32_t i = 1; i <= s.head.offset; ++i) s.members.push_back(entry_at(image, 32 * i));
  const std::size_t end = 32 * (std::size_t{s.head.offset} + 1);
  s.terminated = end + 32 <= image.size();
  for (std::size_t i = end; s.terminated && i < end + 32; ++i) s.terminated = image[i] == 0;
  return s;
}

Bytes member_data(ByteView image, const Entry& e) {
  if (std::size_t{e.offset} + e.length > image.size()) throw std::runtime_error("member past the end");
  return Bytes(image.begin() + e.offset, image.begin() + e.offset + e.length);
}

Version read_version(ByteView data, std::size_t at) {
  if (at + 128 > data.size()) throw std::runtime_error("record past the end");
  Version v;
  v.magic = le32(data, at);
  v.version_code = le32(data, at + 4);
  v.sys_version_code = le32(data, at + 8);
  v.version_name.assign(data.begin() + at + 12, data.begin() + at + 76);
  v.board_name.assign(data.begin() + at + 76, data.begin() + at + 108);
  v.reserved.assign(data.begin() + at + 108, data.begin() + at + 124);
  v.checksum = le32(data, at + 124);
  return v;
}

std::uint32_t version_crc(ByteView data, std::size_t at) {
  if (at + 128 > data.size()) throw std::runtime_error("record past the end");
  return static_cast<std::uint32_t>(::crc32(0, data.data() + at, 124));
}

std::vector<CrcUnit> split_crc_units(ByteView data, std::size_t unit) {
  // With a unit of 32 each step is 34 bytes, so 68 bytes give two units and empty data gives none.
  if (data.size() % (unit + 2) != 0) throw std::runtime_error("not a whole number of CRC units");
  std::vector<CrcUnit> units;
  for (std::size_t at = 0; at < data.size(); at += unit + 2) {
    CrcUnit u;
    u.data.assign(data.begin() + at, data.begin() + at + unit);
    u.stored_crc = static_cast<std::uint16_t>(data[at + unit] | (data[at + unit + 1] << 8));
    units.push_back(std::move(u));
  }
  return units;
}

}  // namespace vrdl::imgread

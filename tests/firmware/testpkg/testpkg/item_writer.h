// Configuration-item files for test packages, written the plain way and
// independent of the code under test: head, id words and data laid out byte
// by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace vrdl::testpkg {

struct ItemFileEntry {
  unsigned block_id;
  unsigned offset;
  unsigned length;
  Bytes data;  // written as given, so a test can make it shorter or longer than `length`
};

inline Bytes item_file(const std::vector<ItemFileEntry>& entries, const std::string& magic = "CFGITEMS",
                       std::uint32_t word = 0x11223344) {
  Bytes out(magic.begin(), magic.end());
  out.resize(8, 0);
  append_le32(out, word);
  std::size_t total = 16 + 4 * entries.size();
  for (const auto& e : entries) total += e.data.size();
  append_le16(out, static_cast<std::uint16_t>(total));
  append_le16(out, static_cast<std::uint16_t>(entries.size()));
  for (const auto& e : entries) append_le32(out, e.block_id | (e.offset << 8) | (e.length << 20));
  for (const auto& e : entries) out.insert(out.end(), e.data.begin(), e.data.end());
  return out;
}

}  // namespace vrdl::testpkg

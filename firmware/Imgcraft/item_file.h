// The configuration-item file: a 16-byte head (8 bytes of magic, a u32 word
// that nobody interprets, u16 total_len, u16 total_item), then total_item u32
// id words, then the data of every id word back to back, then zero padding up
// to the writer's unit. All numbers are little-endian. An id word packs the
// block id (bits 0-7), the offset inside the block (bits 8-19) and the length
// (bits 20-31). A default file holds whole blocks (offset 0); a patch file
// holds runs of bytes that replace part of a block.
//
// This file holds the format alone: reading the entries of chosen blocks,
// laying patches over default blocks, cutting items out of blocks, and
// writing new items into an image. Every reader and writer checks its bounds
// against the bytes it is given and throws Error instead of reading or
// writing outside them. Kinds: "FormatError" (the bytes break the format),
// "IndexError" (a patch or item reaches outside its block or its own data),
// "KeyError" (an item's block has no default), "ValueError" (a layout that
// the format cannot hold), "ZeroDivisionError" (an alignment unit of 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"

namespace vrdl {

inline constexpr std::size_t kItemFileHeadSize = 16;
inline constexpr long long kItemBlockIdMax = 0xFF;   // 8 bits of the id word
inline constexpr long long kItemFieldMax = 0xFFF;    // offset and length: 12 bits each
inline constexpr long long kItemFileSizeMax = 0xFFFF;  // total_len and total_item are u16

// Where an item lives: `length` bytes from `offset` inside block `block_id`.
// A configuration pattern's numbers are free integers, so nothing here is
// range-checked until a reader or writer uses it.
struct ConfigItemPlace {
  long long block_id = 0;
  long long offset = 0;
  long long length = 0;
  friend bool operator==(const ConfigItemPlace&, const ConfigItemPlace&) = default;
};

// Receives one finished debug line; may be empty (no log).
using DebugLine = std::function<void(const std::string&)>;

struct ItemFileHead {
  std::uint16_t total_len = 0;
  std::uint16_t total_item = 0;
};

// The head of `file`. Throws FormatError naming `file_name` when `file` is
// shorter than the head.
ItemFileHead read_item_file_head(ByteView file, std::string_view file_name);

std::uint32_t pack_item_id(long long block_id, long long offset, long long length);
ConfigItemPlace unpack_item_id(std::uint32_t word);

// One entry of a block: its offset and length as the id word says, and a
// copy of its data, which is shorter than `length` when the file ends early.
struct ItemEntry {
  long long offset = 0;
  long long length = 0;
  Bytes data;
  friend bool operator==(const ItemEntry&, const ItemEntry&) = default;
};
// Block id to that id's entries, in file order.
using ItemBlocks = std::map<long long, std::vector<ItemEntry>>;

// The entries of `file` whose block id is in `wanted`. Data positions advance
// past unwanted entries too. Throws FormatError naming `file_name` when the
// head or the id words run past the end of `file`.
ItemBlocks read_item_entries(ByteView file, const std::set<long long>& wanted, std::string_view file_name);

// The file names that the errors of the merge name.
struct ItemFileNames {
  std::string defaults;
  std::string patches;
};

// Block id to the block's bytes after patching: the data of the first default
// entry of each id, with each patch of that id applied in file order when it
// lies within the first entry's offset + length, else skipped with the debug
// line "Illegal new config data, cid %d, offset %d, length %d". Later default
// entries of an id, and patches of ids without a default, are ignored.
// Throws IndexError naming the patch file and block when an accepted patch
// reaches past the block's bytes or past its own data.
std::map<long long, Bytes> merge_item_blocks(const ItemBlocks& defaults, const ItemBlocks& patches,
                                             const ItemFileNames& names, const DebugLine& debug);

// The bytes of item `name` at `place`: bytes offset .. offset + length - 1 of
// its block, fewer where the block ends earlier (none from beyond the end).
// Throws KeyError naming item, block and default file when the block has no
// default entry, ValueError naming the item when offset or length is
// negative.
Bytes take_config_item(const std::map<long long, Bytes>& blocks, const std::string& name,
                       const ConfigItemPlace& place, const ItemFileNames& names);

// One item to write: its name (for errors), where the pattern puts it and its
// data (at most place.length bytes of it are written).
struct ItemToInsert {
  std::string name;
  ConfigItemPlace place;
  ByteView data;
};

// A new image: `config_data`'s head and id words, the new id words, the old
// data, the new data (each slot place.length bytes, zero past the given
// data), padded with zeros to a whole number of `data_align_size` units; the
// head's total_len and total_item count the new entries, magic and the u32
// word are copied. `config_data` is not changed. Writes the debug line
// "head offset: %d, data offset: %d, date len: %d" per item. Throws
// FormatError when `config_data` is shorter than its head, shorter than its
// total_len, or its total_len is smaller than head and id words, or when the
// new total_len or total_item would exceed 65535; ValueError naming the item
// when its block id lies outside 0-255 or its offset or length outside
// 0-4095, or when `data_align_size` is negative; ZeroDivisionError when it is
// 0.
Bytes insert_config_items(ByteView config_data, const std::vector<ItemToInsert>& items, long long data_align_size,
                          const DebugLine& debug);

}  // namespace vrdl

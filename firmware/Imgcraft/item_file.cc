/*
 * Reads configuration-item files into blocks, patches those blocks, cuts items out of them and
 * writes new items into an image. The entries gathered by read_item_entries are the input of
 * merge_item_blocks, whose patched blocks take_config_item cuts from. insert_config_items works on
 * a whole image instead and builds a longer copy. The functions keep no state between calls and
 * share only the head layout and the id word packing.
 */
#include "Imgcraft/item_file.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/error.h"

namespace vrdl {

namespace {

constexpr std::size_t kTotalLenAt = 12;
constexpr std::size_t kTotalItemAt = 14;

[[noreturn]] void format_error(const std::string& text) { throw Error(text, "FormatError"); }

// Bytes [from, from + count) of `v`, clipped to its end.
ByteView clipped(ByteView v, std::size_t from, std::size_t count) {
  // Must come before the subtraction below, which would wrap around for a start past the end. Of a
  // 10-byte view, start 8 and count 5 give the last 2 bytes.
  if (from >= v.size()) return {};
  return v.subspan(from, std::min(count, v.size() - from));
}

}  // namespace

// Checks only that the head is there; the magic is not compared and total_len is not held against
// the file's size.
ItemFileHead read_item_file_head(ByteView file, std::string_view file_name) {
  if (file.size() < kItemFileHeadSize)
    format_error(fmt::format("config item file '{}' is {} bytes, shorter than its {}-byte head", file_name,
                             file.size(), kItemFileHeadSize));
  return {get_le16(file.data() + kTotalLenAt), get_le16(file.data() + kTotalItemAt)};
}

// The masks drop bits that do not fit without any error, so a caller has to check ranges first, as
// insert_config_items does. Block 5, offset 0x10, length 4 gives 0x00401005.
std::uint32_t pack_item_id(long long block_id, long long offset, long long length) {
  return static_cast<std::uint32_t>(block_id & kItemBlockIdMax) |
         (static_cast<std::uint32_t>(offset & kItemFieldMax) << 8) |
         (static_cast<std::uint32_t>(length & kItemFieldMax) << 20);
}

ConfigItemPlace unpack_item_id(std::uint32_t word) {
  return {static_cast<long long>(word & 0xFF), static_cast<long long>((word >> 8) & 0xFFF),
          static_cast<long long>((word >> 20) & 0xFFF)};
}

ItemBlocks read_item_entries(ByteView file, const std::set<long long>& wanted, std::string_view file_name) {
  const ItemFileHead head = read_item_file_head(file, file_name);
  // Widened before multiplying: 65535 words end at byte 262156, beyond what 16 bits hold.
  const std::size_t words_end = kItemFileHeadSize + 4 * std::size_t{head.total_item};
  if (words_end > file.size())
    format_error(fmt::format("config item file '{}' is {} bytes, but its {} id words end at byte {}", file_name,
                             file.size(), head.total_item, words_end));
  ItemBlocks result;
  // No entry stores its data position; it follows from the lengths before it. With two words the
  // data starts at 24, so lengths 4 and 6 put the entries at 24 and 28.
  std::size_t data_at = words_end;
  for (std::size_t i = 0; i < head.total_item; ++i) {
    const ConfigItemPlace id = unpack_item_id(get_le32(file.data() + kItemFileHeadSize + 4 * i));
    if (wanted.count(id.block_id)) {
      const ByteView data = clipped(file, data_at, static_cast<std::size_t>(id.length));
      // The length stays as the id word gives it even if the data was cut short, which lets
      // merge_item_blocks notice the shortage.
      result[id.block_id].push_back({id.offset, id.length, Bytes(data.begin(), data.end())});
    }
    data_at += static_cast<std::size_t>(id.length);
  }
  return result;
}

std::map<long long, Bytes> merge_item_blocks(const ItemBlocks& defaults, const ItemBlocks& patches,
                                             const ItemFileNames& names, const DebugLine& debug) {
  std::map<long long, Bytes> blocks;
  for (const auto& [cid, entries] : defaults) {
    if (entries.empty()) continue;
    Bytes block = entries.front().data;
    // The limit comes from the id word, not from the bytes present, so it can exceed block.size().
    // For offset 0 and length 16 with only 10 bytes read, a patch at 12 of length 8 is skipped (20
    // > 16), while one at 8 of length 4 passes here and throws below (12 > 10).
    const long long limit = entries.front().offset + entries.front().length;
    if (auto p = patches.find(cid); p != patches.end()) {
      for (const ItemEntry& patch : p->second) {
        if (patch.offset < 0 || patch.offset + patch.length > limit) {
          if (debug)
            debug(fmt::format("Illegal new config data, cid {}, offset {}, length {}", cid, patch.offset,
                              patch.length));
          continue;
        }
        const auto end = static_cast<std::size_t>(patch.offset + patch.length);
        if (end > block.size())
          throw Error(fmt::format("config item file '{}': patch of block {} at offset {}, length {} reaches past "
                                  "the {} bytes of the block in '{}'",
                                  names.patches, cid, patch.offset, patch.length, block.size(), names.defaults),
                      "IndexError");
        if (patch.data.size() < static_cast<std::size_t>(patch.length))
          throw Error(fmt::format("config item file '{}': patch of block {} at offset {}, length {} holds only {} "
                                  "bytes of data",
                                  names.patches, cid, patch.offset, patch.length, patch.data.size()),
                      "IndexError");
        // Both checks above keep this copy inside source and target. It never resizes the block,
        // and where patches overlap the later one wins.
        std::copy_n(patch.data.begin(), patch.length, block.begin() + patch.offset);
      }
    }
    blocks.emplace(cid, std::move(block));
  }
  return blocks;
}

Bytes take_config_item(const std::map<long long, Bytes>& blocks, const std::string& name,
                       const ConfigItemPlace& place, const ItemFileNames& names) {
  const auto b = blocks.find(place.block_id);
  if (b == blocks.end())
    throw Error(fmt::format("config item '{}': block {} has no entry in the default file '{}'", name, place.block_id,
                            names.defaults),
                "KeyError");
  // Has to precede the casts below, which would turn a negative number into a huge position or
  // count.
  if (place.offset < 0 || place.length < 0)
    throw Error(fmt::format("config item '{}' of block {}: offset {} and length {} must not be negative", name,
                            place.block_id, place.offset, place.length),
                "ValueError");
  const ByteView item = clipped(b->second, static_cast<std::size_t>(place.offset), static_cast<std::size_t>(place.length));
  return Bytes(item.begin(), item.end());
}

Bytes insert_config_items(ByteView config_data, const std::vector<ItemToInsert>& items, long long data_align_size,
                          const DebugLine& debug) {
  const ItemFileHead head = read_item_file_head(config_data, "(image)");
  const std::size_t old_len = head.total_len;
  const std::size_t old_words_end = kItemFileHeadSize + 4 * std::size_t{head.total_item};
  if (old_len > config_data.size())
    format_error(fmt::format("config item image is {} bytes, shorter than its total_len {}", config_data.size(),
                             old_len));
  // Together with the check above this gives old_words_end <= old_len <= config_data.size(), which
  // both copies of old content rely on.
  if (old_len < old_words_end)
    format_error(fmt::format("config item image: total_len {} is smaller than the {} bytes of its head and {} id "
                             "words",
                             old_len, old_words_end, head.total_item));
  // The rounding below divides by this unit, so 0 is refused before any work is done.
  if (data_align_size == 0) throw Error("config item image: alignment unit 0", "ZeroDivisionError");
  if (data_align_size < 0)
    throw Error(fmt::format("config item image: alignment unit {} is negative", data_align_size), "ValueError");

  // Each item adds a 4-byte word plus its full slot. An image of 28 bytes with one entry (16 + 4 +
  // 8) and a new item of length 6 comes to 28 + 4 + 6 = 38.
  std::size_t new_len = old_len + 4 * items.size();
  for (const ItemToInsert& item : items) {
    const ConfigItemPlace& p = item.place;
    if (p.block_id < 0 || p.block_id > kItemBlockIdMax || p.offset < 0 || p.offset > kItemFieldMax || p.length < 0 ||
        p.length > kItemFieldMax)
      throw Error(fmt::format("config item '{}': block {}, offset {}, length {} do not fit an id word (block 0-{}, "
                              "offset and length 0-{})",
                              item.name, p.block_id, p.offset, p.length, kItemBlockIdMax, kItemFieldMax),
                  "ValueError");
    new_len += static_cast<std::size_t>(p.length);
  }
  const std::size_t new_count = std::size_t{head.total_item} + items.size();
  // This bound also makes the 16-bit casts at the end lossless.
  if (new_len > kItemFileSizeMax || new_count > kItemFileSizeMax)
    format_error(fmt::format("config item image: total_len {} or total_item {} would exceed {}", new_len, new_count,
                             kItemFileSizeMax));

  const auto unit = static_cast<unsigned long long>(data_align_size);
  // Rounds up to whole units: 38 with unit 16 gives 53 / 16 * 16 = 48.
  const unsigned long long padded = (new_len + unit - 1) / unit * unit;
  // The zero fill supplies both the final padding and the rest of any slot whose data is shorter
  // than its length.
  Bytes image(static_cast<std::size_t>(padded), 0);
  std::copy_n(config_data.begin(), old_words_end, image.begin());
  const std::size_t shift = 4 * items.size();
  // The old data moves back to make room for the new words: in the 28-byte example bytes 20-27
  // land at 24-31. Whatever followed old_len, such as earlier padding, is left behind.
  std::copy(config_data.begin() + old_words_end, config_data.begin() + old_len, image.begin() + old_words_end + shift);

  // New words follow the old words and new data follows the old data in the same order, because
  // readers find data by summing lengths. In the example the word goes to 20 and the data to 32.
  std::size_t word_at = old_words_end;
  std::size_t data_at = old_len + shift;
  for (const ItemToInsert& item : items) {
    const ConfigItemPlace& p = item.place;
    put_le32(image.data() + word_at, pack_item_id(p.block_id, p.offset, p.length));
    const std::size_t copied = std::min(item.data.size(), static_cast<std::size_t>(p.length));
    std::copy_n(item.data.begin(), copied, image.begin() + data_at);
    if (debug) debug(fmt::format("head offset: {}, data offset: {}, date len: {}", word_at, data_at, copied));
    word_at += 4;
    // Advances by the slot's length rather than by the bytes copied, to stay in step with the id
    // word.
    data_at += static_cast<std::size_t>(p.length);
  }
  // data_at has now reached new_len, 38 in the example, so total_len leaves out the padding.
  put_le16(image.data() + kTotalLenAt, static_cast<std::uint16_t>(data_at));
  put_le16(image.data() + kTotalItemAt, static_cast<std::uint16_t>(new_count));
  return image;
}

}  // namespace vrdl

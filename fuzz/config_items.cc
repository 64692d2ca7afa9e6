// The firmware object's formats on arbitrary bytes. Byte 0 mod 3 picks:
//   0  configuration-item files: byte 1 splits the rest into a default file
//      and a patch file; every block is read, merged and items are cut out
//      at places drawn from the patch file's bytes;
//   1  the item writer: byte 1 the alignment unit (1-64), byte 2 the number
//      of items (0-7), 6 bytes per item (block id, u16 offset, u16 length
//      with 13 bits so that some exceed the id word, data length), then the
//      old image; what the writer writes must read back with the new
//      entries at its end;
//   2  the firmware description: the rest as a description file, then
//      partition lookups and the log text.
// A vrdl::Error is a documented refusal; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "Imgcraft/fw_description.h"
#include "Imgcraft/item_file.h"
#include "fuzz_support.h"

using namespace vrdl;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "config_items fuzz: %s\n", what);
  std::abort();
}

std::set<long long> all_blocks() {
  std::set<long long> ids;
  for (long long i = 0; i <= kItemBlockIdMax; ++i) ids.insert(i);
  return ids;
}

void item_files(ByteView in) {
  if (in.empty()) return;
  const std::size_t split = in.size() > 1 ? (in[0] * (in.size() - 1)) / 255 + 1 : 1;
  const ByteView defaults_file = in.subspan(1, split - 1);
  const ByteView patches_file = in.subspan(split);
  const ItemFileNames names{"defaults", "patches"};
  fuzz::tolerate_errors([&] {
    const ItemBlocks defaults = read_item_entries(defaults_file, all_blocks(), names.defaults);
    ItemBlocks patches;
    fuzz::tolerate_errors([&] { patches = read_item_entries(patches_file, all_blocks(), names.patches); });
    const auto blocks = merge_item_blocks(defaults, patches, names, [](const std::string&) {});
    for (std::size_t i = 0; i + 4 < patches_file.size() && i < 64; i += 5) {
      const ConfigItemPlace place{patches_file[i], get_le16(patches_file.data() + i + 1) - 0x100,
                                  static_cast<long long>(patches_file[i + 3]) - 8};
      fuzz::tolerate_errors([&] {
        const Bytes item = take_config_item(blocks, "ITEM", place, names);
        if (item.size() > static_cast<std::size_t>(place.length)) fail("item longer than its place");
      });
    }
  });
}

void item_writer(ByteView in) {
  if (in.size() < 2) return;
  const long long align = in[0] % 64 + 1;
  const std::size_t count = in[1] % 8;
  std::size_t at = 2;
  std::vector<ItemToInsert> items;
  std::vector<Bytes> datas;
  datas.reserve(count);
  for (std::size_t i = 0; i < count && at + 6 <= in.size(); ++i, at += 6) {
    const ConfigItemPlace place{in[at], get_le16(in.data() + at + 1) & 0x1FFF, get_le16(in.data() + at + 3) & 0x1FFF};
    datas.push_back(Bytes(in[at + 5], static_cast<std::uint8_t>(i + 1)));
    items.push_back({"ITEM", place, datas.back()});
  }
  const ByteView old = in.subspan(std::min(at, in.size()));
  Bytes image;
  try {
    image = insert_config_items(old, items, align, [](const std::string&) {});
  } catch (const Error&) {
    return;
  }
  if (image.size() % static_cast<std::size_t>(align) != 0) fail("image not a whole number of units");
  const ItemFileHead head = read_item_file_head(old, "old");
  const ItemFileHead now = read_item_file_head(image, "new");
  if (now.total_item != head.total_item + items.size()) fail("total_item does not count the new items");
  // The new data are the last bytes before total_len, in item order.
  const ItemBlocks read = read_item_entries(image, all_blocks(), "new");
  std::size_t data_at = now.total_len;
  for (std::size_t k = items.size(); k-- > 0;) {
    const ConfigItemPlace& p = items[k].place;
    data_at -= static_cast<std::size_t>(p.length);
    const std::size_t n = std::min(datas[k].size(), static_cast<std::size_t>(p.length));
    for (std::size_t j = 0; j < static_cast<std::size_t>(p.length); ++j)
      if (image[data_at + j] != (j < n ? datas[k][j] : 0)) fail("new item data not where the head says");
    if (read.count(p.block_id) == 0) fail("new block not read back");
  }
}

void description(ByteView in) {
  std::optional<DescriptionTable> info;
  try {
    info = parse_fw_description(in).info;
  } catch (const Error&) {
    return;
  }
  (void)fw_xml_info_text(*info);
  for (const char* key : {"name", "file_name", "type"})
    for (const char* value : {"", "app.bin", "BOOT", "fw0_param"}) (void)find_partition(info, key, value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteView in(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: item_files(in); break;
    case 1: item_writer(in); break;
    default: description(in); break;
  }
  return 0;
}

// The configuration items of the firmware object: the pattern, the two
// item files (defaults and patches) and the six items that steer the upgrade.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "Imgcraft/base_imgcraft.h"
#include "Imgcraft/config_pattern.h"
#include "Imgcraft/item_file.h"
#include "core/error.h"

namespace vrdl {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPatternKey = "CONFIG_PATTERN";
// Column 0 of each of these two rows names an item file, while a CONFIG_PATTERN row carries the
// pattern text itself.
constexpr const char* kDefaultKey = "CONFIG_DEFAULT";
constexpr const char* kNewKey = "CONFIG_NEW";

// A pattern cell as text: a text as it stands, any other value in its
// printed form (which can never hold a four-field piece, but a byte block
// can).
std::string printed(const CellValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* n = std::get_if<long long>(&v)) return std::to_string(*n);
  if (const auto* d = std::get_if<double>(&v)) return fmt::format("{}", *d);
  // The bytes are taken over one for one as characters, with no decoding.
  if (const auto* b = std::get_if<Bytes>(&v)) return std::string(b->begin(), b->end());
  return "None";
}

std::string hex(ByteView data) {
  std::string out;
  out.reserve(2 * data.size());
  for (std::uint8_t b : data) out += fmt::format("{:02x}", b);
  return out;
}

// Prints blocks for the debug log as block id and a list of (offset, length, hex data); block 3
// with the two bytes 41 ff at offset 0 gives {3: [(0, 2, 41ff)]}.
std::string blocks_text(const ItemBlocks& blocks) {
  std::string out = "{";
  for (const auto& [cid, entries] : blocks) {
    // The opening brace already counts as one character, so a longer text means that a block
    // precedes this one and a comma is due.
    if (out.size() > 1) out += ", ";
    out += fmt::format("{}: [", cid);
    for (std::size_t i = 0; i < entries.size(); ++i)
      out += fmt::format("{}({}, {}, {})", i ? ", " : "", entries[i].offset, entries[i].length, hex(entries[i].data));
    out += "]";
  }
  return out + "}";
}

std::string items_text(const std::map<std::string, Bytes>& items) {
  std::string out = "{";
  for (const auto& [name, data] : items) out += fmt::format("{}'{}': {}", out.size() > 1 ? ", " : "", name, hex(data));
  return out + "}";
}

// The item's bytes without the zero bytes at either end.
Bytes without_zero_ends(const Bytes& data) {
  // Zeros inside the data survive: 00 41 00 42 00 becomes 41 00 42. If every byte is zero, first
  // stops at the end and last at the beginning, so first < last fails and the result is empty
  // instead of a reversed range.
  auto first = std::find_if(data.begin(), data.end(), [](std::uint8_t b) { return b != 0; });
  auto last = std::find_if(data.rbegin(), data.rend(), [](std::uint8_t b) { return b != 0; }).base();
  return first < last ? Bytes(first, last) : Bytes{};
}

// Looks up an item and throws a FormatError unless it has exactly the given size, so the caller
// can index or decode it. The item must be present, because at() throws for a missing name; the
// reference points into the map and lives only as long as that entry.
const Bytes& sized_item(const std::map<std::string, Bytes>& items, const std::string& name, std::size_t size) {
  const Bytes& data = items.at(name);
  if (data.size() != size)
    throw Error(fmt::format("config item '{}' is {} bytes, not {}", name, data.size(), size), "FormatError");
  return data;
}

}  // namespace

// Joins a bare file name to temp_folder. An empty name, a dot name, an absolute path or a name
// with either kind of slash gives no path, so a row cannot point outside the folder;
// get_config_item_data then turns to GetFile.
std::optional<std::string> BaseImgcraft::package_folder_file(const std::string& file_name) const {
  if (file_name.empty() || file_name == "." || file_name == ".." ||
      file_name.find_first_of("/\\") != std::string::npos || fs::path(file_name).is_absolute())
    return std::nullopt;
  return (fs::path(temp_folder) / file_name).string();
}

// Merges all pattern rows into config_pattern_dict, where a later row replaces an item of the same
// name. Update_Config_Value and InsertConfigItem find their items there, so this must run before
// them.
bool BaseImgcraft::GetConfigPattern() {
  if (KeyCount(kPatternKey) == 0) return false;
  const std::optional<CellRows> rows = QueryAll(kPatternKey);
  for (const CellRow& row : rows.value_or(CellRows{})) {
    // Each row is parsed into its own map, and keep_read copies it over on success and on failure
    // alike.
    ConfigPattern read;
    auto keep_read = [&] {
      for (const auto& [name, place] : read)
        config_pattern_dict[name] = {place.block_id, place.offset, place.length};
    };
    bool whole = false;
    try {
      // An empty row reads as "None", as a null cell does; that is one field instead of four, so
      // it ends in the WRONG CONFIG_PATTERN error.
      whole = add_config_pattern(row.empty() ? std::string("None") : printed(row[0]), read);
    } catch (...) {
      keep_read();  // a bad number ends the parse, but what came before it stays read
      throw;
    }
    keep_read();
    if (!whole) {
      EXCEPT(-20, true, "WRONG CONFIG_PATTERN");
      return false;  // the parse ends here, also for a subclass whose EXCEPT returns
    }
  }
  std::string text = "{";
  for (const auto& [name, e] : config_pattern_dict)
    text += fmt::format("{}'{}': ({}, {}, {})", text.size() > 1 ? ", " : "", name, e.id, e.offset, e.length);
  LOG.debug(text + "}");
  return true;
}

// Gives the trimmed file name from column 0, or nothing unless the key has exactly one row. A
// single row whose cell is not text is an error.
std::optional<std::string> BaseImgcraft::item_file_name(const std::string& cfg_key) {
  if (KeyCount(cfg_key) != 1) return std::nullopt;
  const std::optional<CellValue> cell = ParamKey(cfg_key, 0);
  const auto* name = cell ? std::get_if<std::string>(&*cell) : nullptr;
  if (!name) throw Error(fmt::format("{} column 0: expected the name of a config item file", cfg_key), "ValueError");
  return trim_setting(*name);
}

ItemBlocks BaseImgcraft::get_config_item_data(const std::string& cfg_key, const std::set<long long>& cfg_id_list) {
  ItemBlocks result;
  if (!cfg_id_list.empty()) {
    if (const std::optional<std::string> name = item_file_name(cfg_key)) {
      std::optional<Bytes> data;
      if (const auto path = package_folder_file(*name))
        if (auto local = GetTempData(*path, 1)) {
          report_folder_file(*name, *path, false);
          data = std::move(local->data);
        }
      if (!data) data = GetFile(*name);
      LOG.debug(fmt::format("{} size {}", *name, data->size()));
      result = read_item_entries(*data, cfg_id_list, *name);
    }
  }
  LOG.debug(blocks_text(result));
  return result;
}

// Reads the wanted blocks from the defaults file and the patches file, merges the two, and cuts
// each item out of the merged blocks by its pattern place. The result has one entry for each name
// passed in.
std::map<std::string, Bytes> BaseImgcraft::GetConfigItemData(
    const std::map<std::string, ConfigPatternEntry>& item_info_dict) {
  // Items that share a block add its id once, and only these blocks are asked of the two files.
  std::set<long long> ids;
  for (const auto& [name, e] : item_info_dict) ids.insert(e.id);
  const ItemBlocks defaults = get_config_item_data(kDefaultKey, ids);
  const ItemBlocks patches = get_config_item_data(kNewKey, ids);
  ItemFileNames names;
  if (!ids.empty()) {
    // The bracketed text stands in for the file name when the key does not have exactly one row;
    // that side then contributed no blocks.
    names.defaults = item_file_name(kDefaultKey).value_or("(no single CONFIG_DEFAULT row)");
    names.patches = item_file_name(kNewKey).value_or("(no single CONFIG_NEW row)");
  }
  const auto blocks = merge_item_blocks(defaults, patches, names, [this](const std::string& l) { LOG.debug(l); });
  std::map<std::string, Bytes> items;
  for (const auto& [name, e] : item_info_dict)
    items[name] = take_config_item(blocks, name, {e.id, e.offset, e.length}, names);
  LOG.debug(items_text(items));
  return items;
}

// Applies the six items to the members. An item the pattern does not name leaves its member as it
// was, and a wrong size throws after the items handled before it have taken effect.
bool BaseImgcraft::Update_Config_Value() {
  static const std::array<const char*, 6> kItems = {"SPP_UUID",       "CONSOLE_UART", "KEEP_FACTORY_DATA",
                                                    "KEEP_USER_DATA", "VERSION_CODE", "ERASE_ENTIRE_STORAGE"};
  std::map<std::string, ConfigPatternEntry> wanted;
  for (const char* name : kItems)
    if (auto e = config_pattern_dict.find(name); e != config_pattern_dict.end()) wanted.insert(*e);
  const std::map<std::string, Bytes> items = GetConfigItemData(wanted);
  auto has = [&](const char* name) { return items.count(name) != 0; };

  if (has("SPP_UUID")) {
    spp_uuid = without_zero_ends(items.at("SPP_UUID"));
    LOG.debug(fmt::format("New spp uuid {}", std::string(spp_uuid->begin(), spp_uuid->end())));
  }
  if (has("CONSOLE_UART")) {
    // Four bytes, lowest first: 00 C2 01 00 is 0x0001C200, or 115200.
    sdk_baudrate = get_le32(sized_item(items, "CONSOLE_UART", 4).data());
    LOG.debug(fmt::format("sdk baudrate {}bps", sdk_baudrate));
  }
  // This switch works in one direction: a zero byte clears the flag, and any other value leaves it
  // unchanged. The next two flags go the other way, set by a nonzero byte and untouched by zero.
  if (has("KEEP_FACTORY_DATA") && sized_item(items, "KEEP_FACTORY_DATA", 1)[0] == 0) {
    keep_factory_data = false;
    LOG.debug("Clear factory data");
  }
  if (has("KEEP_USER_DATA") && sized_item(items, "KEEP_USER_DATA", 1)[0] != 0) {
    keep_user_data = true;
    LOG.debug("Keep user data");
  }
  if (has("ERASE_ENTIRE_STORAGE") && sized_item(items, "ERASE_ENTIRE_STORAGE", 1)[0] != 0) erase_entire_storage = true;
  if (has("VERSION_CODE")) {
    // Zero padding is cut off before the bytes become text, so an item of zeros only gives an
    // empty version code, not an unset one.
    const Bytes code = without_zero_ends(items.at("VERSION_CODE"));
    version_code = std::string(code.begin(), code.end());
    LOG.debug(fmt::format("version code {}", *version_code));
  }
  return true;
}

// Pairs each new value with its place from config_pattern_dict and passes the list on in the
// caller's order. Names the pattern lacks are left out; the lookup is exact, so names must be in
// upper case, as the pattern stores them.
Bytes BaseImgcraft::InsertConfigItem(ByteView config_data,
                                     const std::vector<std::pair<std::string, Bytes>>& new_config_data_tuple,
                                     long long data_align_size) {
  std::vector<ItemToInsert> items;
  for (const auto& [name, data] : new_config_data_tuple)
    if (auto e = config_pattern_dict.find(name); e != config_pattern_dict.end())
      items.push_back({name, {e->second.id, e->second.offset, e->second.length}, data});
  return insert_config_items(config_data, items, data_align_size, [this](const std::string& l) { LOG.debug(l); });
}

}  // namespace vrdl

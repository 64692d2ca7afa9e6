#include "Imgcraft/fw_description.h"

#include <fmt/format.h>

#include "Imgcraft/base_imgcraft.h"
#include "core/error.h"
#include "core/int_literal.h"
#include "treeread/element.h"
#include "treeread/parse.h"

namespace vrdl {

namespace {

constexpr std::string_view kSpace = " \t\r\n\v\f";

std::string_view strip(std::string_view s, std::string_view chars) {
  const auto first = s.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

ElementPtr first_child(const Element& parent, std::string_view tag) {
  for (const ElementPtr& c : parent.children)
    if (c->tag == tag) return c;
  return nullptr;
}

// `what` names the element in the error: "<disk_size>", "field <size> of
// partition 2".
std::string own_text(const Element& e, const std::string& what) {
  // Only missing text is an error: an element holding nothing but white space passes and is stored
  // as an empty string.
  if (!e.text) throw Error(fmt::format("firmware description: {} has no text", what), "ValueError");
  return std::string(strip(*e.text, kSpace));
}

// Escapes just the quote and the backslash, so a line break inside a text reaches the log as it
// is.
std::string quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

FwDescription parse_fw_description(ByteView file) {
  const std::string_view raw(reinterpret_cast<const char*>(file.data()), file.size());
  // The length 1 is needed because a bare "\0" literal would convert to an empty view. NULs go
  // first, so the white space in front of trailing padding is exposed: "<a/>\n\0\0" becomes
  // "<a/>\n", then "<a/>".
  const std::string_view text = strip(strip(raw, std::string_view("\0", 1)), kSpace);
  const ElementPtr root = parse_xml(text);

  FwDescription d;
  if (auto e = first_child(*root, "descirption")) d.info["descirption"] = own_text(*e, "<descirption>");
  if (auto e = first_child(*root, "disk_size")) {
    const std::string t = own_text(*e, "<disk_size>");
    const auto v = parse_int_literal(t);
    if (!v) throw Error(fmt::format("firmware description: <disk_size> '{}' is not an integer", t), "ValueError");
    d.disk_size = *v;
    d.info["disk_size"] = *v;
  }
  // Runs after disk_size, so an item with that tag replaces the table entry while d.disk_size
  // keeps the parsed number.
  if (auto e = first_child(*root, "firmware_version"))
    for (const ElementPtr& item : e->children)
      d.info[item->tag] = own_text(*item, fmt::format("version item <{}>", item->tag));
  if (auto e = first_child(*root, "partitions")) {
    PartitionList list;
    for (const ElementPtr& p : e->children) {
      if (p->tag != "partition") continue;
      PartitionRecord record;
      for (const ElementPtr& field : p->children)
        record[field->tag] = own_text(*field, fmt::format("field <{}> of partition {}", field->tag, list.size() + 1));
      list.push_back(std::move(record));
    }
    // Counted before the move empties the list. Storing it last lets it replace a version item
    // tagged "partitions".
    d.partition_count = list.size();
    d.info["partitions"] = std::move(list);
  }
  return d;
}

const PartitionRecord& find_partition(const std::optional<DescriptionTable>& info, std::string_view keyword,
                                      std::string_view keystr) {
  // Static, so that the returned reference outlives the call.
  static const PartitionRecord kNone;
  if (!info) return kNone;
  const auto entry = info->find("partitions");
  if (entry == info->end()) return kNone;
  // A version item may have left a plain text under this key, hence the type test.
  const auto* list = std::get_if<PartitionList>(&entry->second);
  if (!list) return kNone;
  for (const PartitionRecord& record : *list) {
    const auto field = record.find(std::string(keyword));
    if (field != record.end() && field->second == keystr) return record;
  }
  return kNone;
}

std::string fw_xml_info_text(const DescriptionTable& info) {
  auto record_text = [](const PartitionRecord& r) {
    std::string out = "{";
    for (const auto& [k, v] : r) out += (out.size() > 1 ? ", " : "") + quoted(k) + ": " + quoted(v);
    return out + "}";
  };
  std::string out = "{";
  for (const auto& [key, value] : info) {
    if (out.size() > 1) out += ", ";
    out += quoted(key) + ": ";
    if (const auto* s = std::get_if<std::string>(&value)) {
      out += quoted(*s);
    } else if (const auto* n = std::get_if<long long>(&value)) {
      out += std::to_string(*n);
    } else {
      // The two other alternatives are ruled out above; a new one in DescriptionValue needs its
      // own branch, or std::get throws here.
      const auto& list = std::get<PartitionList>(value);
      out += "[";
      for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + record_text(list[i]);
      out += "]";
    }
  }
  return out + "}";
}

// ---- The firmware object's description operations

void BaseImgcraft::Parse_FW_XML() {
  // No row means a package without a description. A row means the package
  // has one: without it the partitions get no CRCs, no scrambling and no
  // data clearing, and the raw files would reach the device as if prepared.
  const long long rows = KeyCount("FIRMWARE_XML");
  if (rows == 0) return;
  if (rows > 1)
    throw Error(fmt::format("the package's FIRMWARE_XML names {} firmware descriptions, not one", rows),
                "ValueError");
  const FileParaResult file = GetFilePara("FIRMWARE_XML");
  const auto* name = file.row && !file.row->empty() ? std::get_if<std::string>(&file.row->front()) : nullptr;
  if (!name) throw Error("FIRMWARE_XML column 0: expected the name of the firmware description", "ValueError");
  if (!file.data || file.data->empty())
    throw Error(fmt::format("the package names the firmware description {}, which it does not hold", *name),
                "ValueError");
  FwDescription d = parse_fw_description(*file.data);
  fw_xml_info_dict = std::move(d.info);
  if (d.disk_size) nor_disk_bytes = *d.disk_size;
  LOG.debug(fmt::format("partition count: {}", d.partition_count));
  LOG.debug(fw_xml_info_text(*fw_xml_info_dict));
}

// The reference may point into fw_xml_info_dict, so a later Parse_FW_XML that replaces the table
// invalidates it.
const PartitionRecord& BaseImgcraft::_get_partition_info(const std::string& keyword, const std::string& keystr) {
  return find_partition(fw_xml_info_dict, keyword, keystr);
}

}  // namespace vrdl

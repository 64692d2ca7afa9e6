// The firmware description: an XML document inside the package that gives a
// free description text, the storage size, the firmware's version items and
// the partition table. Only the first `descirption` (spelled so),
// `disk_size`, `firmware_version` and `partitions` child of the root count;
// attributes and all other elements are ignored. Every stored value is an
// element's own text (before its first child), stripped of surrounding white
// space; integer texts are integer literals (core/int_literal.h).
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/bytes.h"

namespace vrdl {

// The same aliases as the firmware object's header declares for
// fw_xml_info_dict, so that this reader needs nothing of the object.
//
// One partition: field name (a child's tag) to the field's text, among them
// "name", "file_name", "size", "file_address", "type", "enable_crc" and
// "enable_encryption". A later child with the same tag replaces an earlier.
using PartitionRecord = std::map<std::string, std::string>;
using PartitionList = std::vector<PartitionRecord>;

// A value of the parsed description: a text ("descirption", version items),
// an integer ("disk_size") or the partition list ("partitions").
using DescriptionValue = std::variant<std::string, long long, PartitionList>;
using DescriptionTable = std::map<std::string, DescriptionValue>;

struct FwDescription {
  // "descirption", "disk_size", one entry per version item (an item may
  // replace either of the two), then "partitions" when the document has a
  // `partitions` element.
  DescriptionTable info;
  // The storage size, when the document has `disk_size`.
  std::optional<long long> disk_size;
  // The number of partition records (0 without a `partitions` element).
  std::size_t partition_count = 0;
};

// Parses the bytes of a description file: leading and trailing NUL bytes and
// then white space are dropped and the rest is parsed as XML text (never as a
// path). Throws the XML reader's Error (kind "ParseError") for text that is
// not well-formed, and Error (kind "ValueError") naming the element (and the
// partition, counted from 1 in document order) when a stored element has no
// text of its own, or when `disk_size` is not an integer.
FwDescription parse_fw_description(ByteView file);

// The first partition record whose field `keyword` holds exactly `keystr`;
// an empty record when `info` is none, holds no partition list under
// "partitions" (a version item of that name included), or no record matches.
// The reference is to the record inside `info`, valid while `info` is
// neither changed nor destroyed, or to one shared empty record.
const PartitionRecord& find_partition(const std::optional<DescriptionTable>& info, std::string_view keyword,
                                      std::string_view keystr);

// The table as one line for the debug log, texts quoted:
// {'descirption': 'demo', 'disk_size': 1048576, 'partitions': [{'name': 'x'}]}.
std::string fw_xml_info_text(const DescriptionTable& info);

}  // namespace vrdl

// ota.xml, the description that closes every OTA image: the package's
// version items and its partition entries as an XML document, indented two
// spaces per level, with the declaration line and a final line feed.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/bytes.h"

namespace vrdl {

// A version item's name or value: the package's texts, and the integers that
// digit-only texts become.
using VersionScalar = std::variant<long long, std::string>;
// Items in their order; one child element each.
using VersionItems = std::vector<std::pair<VersionScalar, VersionScalar>>;

// The description's bytes (UTF-8): `ota_firmware` holding `firmware_version`
// (one child per item of `fw_version_dict`) and `partitions` (`partitionsNum`
// with the number of entries, then one `partition` per entry, one child per
// item). Integer values are written in decimal; an empty value gives an
// empty-element tag. Throws Error ("ValueError") naming the item when a name
// is not an XML element name (an integer name among them) or when a text is
// not valid UTF-8 or holds a character that XML cannot carry (control
// characters other than tab and line feed).
Bytes build_ota_xml(const VersionItems& fw_version_dict, const std::vector<VersionItems>& partitions_list);

}  // namespace vrdl

// The configuration pattern: the text of a CONFIG_PATTERN row names items and
// places each in a block, as pieces "NAME,block,offset,length" separated by
// semicolons. Names are kept in upper case; the numbers are integer literals
// (core/int_literal.h).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "Imgcraft/item_file.h"

namespace vrdl {

// Item name (upper case) to its place.
using ConfigPattern = std::map<std::string, ConfigItemPlace>;

// Adds the items of `text` to `pattern`, piece by piece; a later piece with a
// name already held replaces it. Empty pieces are skipped and fields after
// the fourth ignored. Returns false at the first piece with fewer than four
// fields. A number field that is no integer literal throws Error (kind
// "ValueError") naming the field and the piece. Either way the pieces before
// the failing one stay added.
bool add_config_pattern(std::string_view text, ConfigPattern& pattern);

}  // namespace vrdl

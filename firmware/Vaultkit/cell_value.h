// The value of one cell of a package database table, in the kind the package
// stored it: null, integer, real number, text or byte block. Keyword queries
// return rows of them.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "core/bytes.h"

namespace vrdl {

using CellValue = std::variant<std::monostate, long long, double, std::string, Bytes>;
using CellRow = std::vector<CellValue>;
using CellRows = std::vector<CellRow>;

// Equality of values as ParamParam matches them: numbers by value (the
// integer 1 equals the real 1.0), texts by their characters, blocks by their
// bytes, null equals null; values of different kinds (a number and a text, a
// text and a block) are never equal.
bool cell_equal(const CellValue& a, const CellValue& b);

}  // namespace vrdl

// The firmware object's keyword queries: a table that the package leaves out
// is named as the keyword its author left out, not as the database's table.
#include <fmt/format.h>

#include "Imgcraft/base_imgcraft.h"
#include "core/error.h"

namespace vrdl {

namespace {

template <class Query>
auto named_keyword(const std::string& keyword, Query query) -> decltype(query()) {
  try {
    return query();
  } catch (const Error& e) {
    if (e.kind() != "DatabaseError" || std::string_view(e.what()) != "no such table: " + keyword) throw;
    throw Error(
        fmt::format("the package has no keyword {}: a package must hold this keyword, as an empty table "
                    "when it has no value for it",
                    keyword),
        "DatabaseError");
  }
}

}  // namespace

long long BaseImgcraft::KeyCount(const std::string& keyword) {
  return named_keyword(keyword, [&] { return FirmwareScript::KeyCount(keyword); });
}

std::optional<CellValue> BaseImgcraft::ParamKey(const std::string& keyword, int index) {
  return named_keyword(keyword, [&] { return FirmwareScript::ParamKey(keyword, index); });
}

std::optional<CellRow> BaseImgcraft::ParamAll(const std::string& keyword) {
  return named_keyword(keyword, [&] { return FirmwareScript::ParamAll(keyword); });
}

std::optional<CellRows> BaseImgcraft::ParamParam(const std::string& keyword, const CellValue& ref_val,
                                                 int ref_index) {
  return named_keyword(keyword, [&] { return FirmwareScript::ParamParam(keyword, ref_val, ref_index); });
}

}  // namespace vrdl

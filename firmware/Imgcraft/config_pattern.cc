/*
 * Parses pattern text by cutting it at semicolons, trimming each piece, cutting that at commas and
 * storing the three numbers under the trimmed, upper-cased name.
 */
#include "Imgcraft/config_pattern.h"

#include <fmt/format.h>

#include <vector>

#include "Imgcraft/setting_text.h"
#include "core/error.h"
#include "core/int_literal.h"

namespace vrdl {

namespace {

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(sep);
    // Without a further separator this takes the whole rest, so "A;;B" gives A, an empty part and
    // B, and an empty text gives one empty part.
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

long long number_field(std::string_view field, std::string_view piece) {
  if (auto v = parse_int_literal(field)) return *v;
  throw Error(fmt::format("CONFIG_PATTERN: '{}' of '{}' is not an integer", field, piece), "ValueError");
}

}  // namespace

bool add_config_pattern(std::string_view text, ConfigPattern& pattern) {
  for (std::string_view raw : split(text, ';')) {
    const std::string piece = trim_setting(raw);
    if (piece.empty()) continue;
    // The fields are views into piece, so piece must outlive them.
    const auto fields = split(piece, ',');
    if (fields.size() < 4) return false;
    // Read whole before it is stored: a bad number must not leave an entry.
    const ConfigItemPlace place{number_field(fields[1], piece), number_field(fields[2], piece),
                                number_field(fields[3], piece)};
    pattern[ascii_upper(trim_setting(fields[0]))] = place;
  }
  return true;
}

}  // namespace vrdl

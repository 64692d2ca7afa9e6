#include "Imgcraft/config_pattern.h"

#include <fmt/format.h>

#include <vector>

#include "core/error.h"
#include "core/int_literal.h"

namespace vrdl {

namespace {

constexpr std::string_view kSpace = " \t\r\n\v\f";

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

long long number_field(std::string_view field, std::string_view piece) {
  if (auto v = parse_int_literal(field)) return *v;
  throw Error(fmt::format("CONFIG_PATTERN: '{}' of '{}' is not an integer", field, piece), "ValueError");
}

}  // namespace

bool add_config_pattern(std::string_view text, ConfigPattern& pattern) {
  for (std::string_view raw : split(text, ';')) {
    const std::string_view piece = trim(raw);
    if (piece.empty()) continue;
    const auto fields = split(piece, ',');
    if (fields.size() < 4) return false;
    pattern[upper_ascii(trim(fields[0]))] = {number_field(fields[1], piece), number_field(fields[2], piece),
                                             number_field(fields[3], piece)};
  }
  return true;
}

}  // namespace vrdl

/*
 * Turns package setting texts into typed tables and lists, and renders a table back to text for
 * the log. Both parsers cut the text with split and send each part through setting_item, which
 * trims it and then tries it as a number. Nothing here keeps state, so calls may come in any
 * order.
 */
#include "Imgcraft/setting_text.h"

#include <fmt/format.h>

#include <charconv>

namespace vrdl {

namespace {

constexpr std::string_view kSpace = " \t\r\n\v\f";

// Gives one part more than there are separators: "a,,b" yields "a", "" and "b", and an empty text
// yields one empty part. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string item_text(const SettingItem& v) {
  if (const auto* n = std::get_if<long long>(&v)) return std::to_string(*n);
  return quoted(std::get<std::string>(v));
}

}  // namespace

std::string trim_setting(std::string_view s) {
  std::size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(kSpace);
  return std::string(s.substr(b, e - b + 1));
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::optional<long long> digit_string_value(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // std::from_chars would take a leading minus, so this test is what keeps "-5" a text.
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  long long v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

SettingItem setting_item(std::string_view piece) {
  std::string t = trim_setting(piece);
  if (auto n = digit_string_value(t)) return *n;
  return t;
}

SettingDict parse_setting_dict(std::string_view cfg_string) {
  SettingDict d;
  for (std::string_view piece : split(cfg_string, ',')) {
    // A colon anywhere wins: "a=b:c" becomes key "a=b" with value "c", while "a:b:c" has three
    // parts and is dropped.
    std::vector<std::string_view> kv = split(piece, piece.find(':') != std::string_view::npos ? ':' : '=');
    if (kv.size() != 2) continue;
    d[setting_item(kv[0])] = setting_item(kv[1]);
  }
  return d;
}

SettingList parse_setting_list(std::string_view cfg_string) {
  SettingList l;
  for (std::string_view piece : split(cfg_string, ',')) l.push_back(setting_item(piece));
  return l;
}

std::string setting_dict_text(const SettingDict& d) {
  std::string out = "{";
  bool first = true;
  // The map orders number keys before text keys, so the output need not follow the order of the
  // setting text.
  for (const auto& [k, v] : d) {
    if (!first) out += ", ";
    first = false;
    out += item_text(k) + ": " + item_text(v);
  }
  return out + "}";
}

}  // namespace vrdl

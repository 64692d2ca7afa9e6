#include "flashtalk/para.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "cmdlane/cmdlane_defs.h"
#include "core/error.h"
#include "flashtalk/int_token.h"

namespace vrdl::flashtalk_detail {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char may hold.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

const std::string& para_name(const ParaList& para_list) {
  if (para_list.empty() || !std::holds_alternative<std::string>(para_list[0]))
    throw Error("parameter list without a command name", "ValueError");
  return std::get<std::string>(para_list[0]);
}

Para as_para(const CmdToken& token) {
  if (const auto* text = std::get_if<std::string>(&token)) return *text;
  return std::get<Bytes>(token);
}

ParaList as_para_list(const CmdLine& line) {
  ParaList para_list;
  para_list.reserve(line.size());
  for (const CmdToken& token : line) para_list.push_back(as_para(token));
  return para_list;
}

const Para* para_at(const ParaList& para_list, std::size_t i) {
  // An optional token left out may show as a short list or as the monostate apply_para_rule puts
  // in; both count as missing.
  if (i >= para_list.size() || std::holds_alternative<std::monostate>(para_list[i])) return nullptr;
  return &para_list[i];
}

std::optional<long long> para_number(const ParaList& para_list, std::size_t i) {
  const Para* p = para_at(para_list, i);
  if (const auto* n = p ? std::get_if<long long>(p) : nullptr) return *n;
  if (const auto* text = p ? std::get_if<std::string>(p) : nullptr) return int_token(*text);
  return std::nullopt;
}

std::optional<long long> para_int(const ParaList& para_list, std::size_t i) {
  const Para* p = para_at(para_list, i);
  if (!p) return std::nullopt;
  if (const auto* v = std::get_if<long long>(p)) return *v;
  throw Error(fmt::format("{}: parameter {} must be a number", para_name(para_list), i), "ValueError");
}

long long para_required_int(const ParaList& para_list, std::size_t i) {
  if (auto v = para_int(para_list, i)) return *v;
  throw Error(fmt::format("{}: parameter {} is missing", para_name(para_list), i), "ValueError");
}

long long para_int_or(const ParaList& para_list, std::size_t i, long long fallback) {
  const auto v = para_int(para_list, i);
  // An explicit 0 is treated like a missing parameter, so callers cannot tell the two apart.
  return v && *v != 0 ? *v : fallback;
}

void check_range(const ParaList& para_list, std::string_view field, long long value, long long min_value,
                 long long max_value) {
  check_range(para_name(para_list), field, value, min_value, max_value);
}

void check_range(std::string_view command, std::string_view field, long long value, long long min_value,
                 long long max_value) {
  if (value < min_value || value > max_value)
    throw Error(fmt::format("{}: {} {} is out of range ({} to {})", command, field, value, min_value, max_value),
                "ValueError");
}

long long para_address(const ParaList& para_list, std::size_t i, std::string_view field) {
  const long long address = para_required_int(para_list, i);
  check_range(para_list, field, address, 0, kMaxAddress);
  return address;
}

long long line_address(const CmdLine& line, std::size_t i, std::string_view field) {
  const long long address = token_to_int(line.at(i));
  check_range(trimmed_name(line.at(0)), field, address, 0, kMaxAddress);
  return address;
}

void check_setting(std::string_view setting, long long value) {
  struct Range {
    std::string_view setting;
    long long min_value;
    long long max_value;
  };
  // A payload below the command record's 16 bytes would split every
  // download command over several packets, which no device reassembles.
  static constexpr Range kRanges[] = {
      {"baudrate", 1, 0xFFFFFFFF},
      {"payload", static_cast<long long>(VRDL_UART_CMD_PAYLOAD_LEN), 0xFFFF},
      {"reboot", 0, 0xFFFFFFFF},
      {"transparent", 0, 1},
  };
  for (const Range& r : kRanges)
    if (r.setting == setting) check_range(setting, "value", value, r.min_value, r.max_value);
}

std::string trimmed_name(const CmdToken& token) {
  const auto* text = std::get_if<std::string>(&token);
  if (!text) throw Error("command name is not text", "ValueError");
  constexpr std::string_view ws = " \t\r\n\v\f";
  const auto first = text->find_first_not_of(ws);
  // Text that is empty or all white space ends here, since substr would throw on npos.
  if (first == std::string::npos) return {};
  return text->substr(first, text->find_last_not_of(ws) - first + 1);
}

}  // namespace vrdl::flashtalk_detail

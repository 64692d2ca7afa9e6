// ErrorTable: the host's map from failure texts to result codes. The host
// passes one in; entries and decorated operations look failure texts up with
// a fallback. No failure path may yield 0 (0 is success).
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace vrdl {

class ErrorTable {
 public:
  ErrorTable() = default;
  ErrorTable(std::initializer_list<std::pair<const std::string, int>> entries) : codes_(entries) {}

  // The code for `text`, or `fallback` when the table lacks it.
  int get(const std::string& text, int fallback) const {
    auto it = codes_.find(text);
    return it == codes_.end() ? fallback : it->second;
  }
  bool contains(const std::string& text) const { return codes_.count(text) != 0; }
  // The first text (in text order) that the table maps to `code`; none when
  // no text has it.
  std::optional<std::string> text_for(int code) const {
    for (const auto& [text, c] : codes_)
      if (c == code) return text;
    return std::nullopt;
  }
  void set(const std::string& text, int code) { codes_[text] = code; }

 private:
  std::map<std::string, int> codes_;
};

// The code for a failure text: error_info.get(text, 1), with 0 read as 1.
inline int failure_code(const ErrorTable& error_info, const std::string& text) {
  const int code = error_info.get(text, 1);
  // 0 means success to every caller; a failure must never look like one.
  return code == 0 ? 1 : code;
}

}  // namespace vrdl

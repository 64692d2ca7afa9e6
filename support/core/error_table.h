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
  // The result code of the failure `text`: the table's code for it, else
  // that of `fallback_text`, else 1. Never 0, which means success to every
  // caller: a failure text that the table maps to 0 reads as 1.
  int failure_code(const std::string& text, const std::string& fallback_text) const {
    auto it = codes_.find(text);
    return it == codes_.end() ? failure_code(fallback_text) : never_zero(it->second);
  }
  // The same with no fallback text: the table's code for `text`, else 1.
  int failure_code(const std::string& text) const { return never_zero(get(text, 1)); }
  // The first text (in text order) that the table maps to `code`; none when
  // no text has it.
  std::optional<std::string> text_for(int code) const {
    for (const auto& [text, c] : codes_)
      if (c == code) return text;
    return std::nullopt;
  }
  void set(const std::string& text, int code) { codes_[text] = code; }

 private:
  static int never_zero(int code) { return code == 0 ? 1 : code; }

  std::map<std::string, int> codes_;
};

}  // namespace vrdl

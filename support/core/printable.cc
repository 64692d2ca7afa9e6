#include "core/printable.h"

#include <fmt/format.h>

#include <optional>

#include "core/utf8.h"

namespace vrdl {

namespace {

// The length of the valid UTF-8 sequence (2 to 4 bytes) starting at `at`
// that a terminal shows as a character, 0 when none starts there.
std::size_t utf8_sequence(std::string_view s, std::size_t at) {
  std::size_t end = at;
  const std::optional<char32_t> cp = next_code_point(s, end);
  // C1 controls (U+0080 to U+009F): some terminals act on them as on ESC.
  if (!cp || *cp < 0xA0) return 0;
  return end - at;
}

std::string escaped(std::string_view text, bool keep_layout) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 0x20 && c < 0x7F) || (keep_layout && (c == '\t' || c == '\n' || c == '\r'))) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (const std::size_t n = c >= 0x80 ? utf8_sequence(text, i) : 0; n > 0) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    out += fmt::format("\\x{:02x}", c);
    ++i;
  }
  return out;
}

}  // namespace

std::string printable(std::string_view text) { return escaped(text, false); }

std::string printable_lines(std::string_view text) { return escaped(text, true); }

}  // namespace vrdl

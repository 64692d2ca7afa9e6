// Reading UTF-8 text one code point at a time, for the checks and the
// escaping of texts that come from outside (file names, scripts).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vrdl {

// Decodes the UTF-8 sequence at s[i] and advances i past it; none (i left
// as it was) for an invalid, overlong, cut-short or surrogate sequence or
// one beyond U+10FFFF.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i);

}  // namespace vrdl

// The integer syntax of the download command language: an optional sign and
// an automatic base, as a script author writes numbers. "0x"/"0X" is base 16,
// "0o"/"0O" or a leading 0 base 8 (so "010" is 8 and "08" is an error),
// "0b"/"0B" base 2, anything else base 10. White space (space, tab, CR, LF,
// VT, FF) around the number is ignored; none is allowed inside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/bytes.h"

namespace vrdl {

// The value of `text`, or none when it is not an integer in the syntax above
// or lies outside the range of long long (the session's numbers are
// addresses, lengths and codes, which never come near it).
std::optional<long long> parse_int_literal(std::string_view text);

// As parse_int_literal, but a token that is not an integer throws Error
// (kind "ValueError") whose text names the token: "invalid integer: '08'".
long long int_token(std::string_view text);
// A token of a command line: text (as a script gives it), or a byte buffer
// placed by a caller that builds its lines itself (file contents, records).
using CmdToken = std::variant<std::string, Bytes>;

// A text token as int_token; a byte-buffer token never converts: it throws
// Error (kind "ValueError").
long long token_to_int(const CmdToken& token);

}  // namespace vrdl

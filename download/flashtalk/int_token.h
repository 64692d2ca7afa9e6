// Integer tokens of the download command language: the system's integer
// literals (core/int_literal.h), as a script author writes numbers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/bytes.h"
#include "core/int_literal.h"

namespace vrdl {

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

/*
 * Turns command tokens into integers through parse_int_literal; where that gives nothing, the
 * Error thrown quotes the token, and CMD_Para_Parse prints that text with the usage hint.
 */
#include "flashtalk/int_token.h"

#include <fmt/format.h>

#include "core/error.h"

namespace vrdl {

long long int_token(std::string_view text) {
  if (auto v = parse_int_literal(text)) return *v;
  throw Error(fmt::format("invalid integer: '{}'", text), "ValueError");
}

long long token_to_int(const CmdToken& token) {
  if (const auto* text = std::get_if<std::string>(&token)) return int_token(*text);
  throw Error(fmt::format("invalid integer: a byte buffer of {} bytes", std::get<Bytes>(token).size()), "ValueError");
}

}  // namespace vrdl

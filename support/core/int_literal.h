// The integer-literal syntax that the system reads wherever a person writes a
// number in text (download scripts, configuration patterns, firmware
// descriptions): an optional sign and an automatic base. "0x"/"0X" is base
// 16, "0o"/"0O" or a leading 0 base 8 (so "010" is 8 and "08" is an error),
// "0b"/"0B" base 2, anything else base 10. White space (space, tab, CR, LF,
// VT, FF) around the number is ignored; none is allowed inside it.
#pragma once

#include <optional>
#include <string_view>

namespace vrdl {

// The value of `text`, or none when it is not an integer in the syntax above
// or lies outside the range of long long (the numbers written this way are
// addresses, lengths, sizes and codes, which never come near it).
std::optional<long long> parse_int_literal(std::string_view text);

}  // namespace vrdl

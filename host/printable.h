// Texts from input files (scripts, packages) on their way to a terminal: a
// byte that a terminal could take as a command never reaches it as itself.
#pragma once

#include <string>
#include <string_view>

namespace vrdl {

// `text` with every control byte (below 0x20, and 0x7F), every C1 control
// character and every byte that is not part of valid UTF-8 written as
// "\xNN"; printable ASCII and other UTF-8 characters stay as they are. A
// backslash stays itself.
std::string printable(std::string_view text);

}  // namespace vrdl

// The one rule by which the system shows a text that may hold bytes from
// outside (packages, scripts, device replies, command lines) on a console or
// in a log: a byte that a terminal could take as a command never reaches it
// as itself. The console sink (core/console.h) and the log records
// (logger/logger.h) apply it to every line they write.
#pragma once

#include <string>
#include <string_view>

namespace vrdl {

// `text` with every control byte (below 0x20, and 0x7F), every C1 control
// character and every byte that is not part of valid UTF-8 written as
// "\xNN"; printable ASCII and other UTF-8 characters stay as they are. A
// backslash stays itself. For one text from outside set into a line.
std::string printable(std::string_view text);

// As printable(), but tab, carriage return and line feed stay as they are:
// the layout of a text that the system composes itself (an indented line, a
// hex dump of several lines). What the console and log sinks apply to every
// line.
std::string printable_lines(std::string_view text);

}  // namespace vrdl

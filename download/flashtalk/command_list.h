// The command lines of the download command language as plain values: what a
// script reader produces and a handler is given. Nothing of the session is
// here, so that a reader of script text needs no link, device or transport.
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "flashtalk/int_token.h"

namespace vrdl {

// A command line of CmdToken (flashtalk/int_token.h). Element 0 is the command name (text); the parameters follow.
using CmdLine = std::vector<CmdToken>;

// An ordered list of command lines.
using VrdlCmdList = std::vector<CmdLine>;

// An element of a handler's parameter list: none (an optional parameter not
// given), an integer (a converted token), or text or a byte buffer (tokens
// passed unchanged).
using Para = std::variant<std::monostate, long long, std::string, Bytes>;
using ParaList = std::vector<Para>;

// One command line of a download script with its line number (1 for the
// script's first line; blank and comment lines count).
struct ScriptLine {
  std::size_t number = 0;
  CmdLine tokens;
};

}  // namespace vrdl

// The download-script reader for scripts held as text (a package's inner
// file, a buffer): the rules of PreparseConfig, without its reading of a
// file. Whatever the text says, no file is opened, so a script whose whole
// text happens to name a file on the host stays a script.
#pragma once

#include <string_view>
#include <vector>

#include "flashtalk/command_list.h"

namespace vrdl {

// The command list of the script `script`: lines (ended by LF; a CR before
// it goes with the trimming) trimmed, blank and comment lines ("//", ";", "#") skipped, a line
// holding "=" lower-cased and cut at every "=", any other line cut at white
// space with its case kept; a UTF-8 byte order mark at the very start is
// skipped. Never throws but for lack of memory.
VrdlCmdList PreparseScriptText(std::string_view script);
// The same, each command line with its number.
std::vector<ScriptLine> PreparseScriptTextLines(std::string_view script);

}  // namespace vrdl

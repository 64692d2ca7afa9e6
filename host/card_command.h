// vrdl card: writes an upgrade card from a firmware package onto a disk (an
// image file or a block device) through the card writer library.
#pragma once

#include <string>

namespace vrdl {

class ProgressDisplay;

// Selects `disk` in the card writer library `card_lib`, sends the library's
// messages to the console (and to `log_file` when named) and its progress to
// `progress`, then runs WriteCardFW. Empty library paths mean the libraries
// beside the running program. Returns 0 when the card was written, 1
// otherwise, after the line "card FAILED: <the job's last error message>
// (code 1)". Throws Error, before anything is written, for a package or
// disk that does not exist and for a card writer library that cannot be
// loaded or cannot be given a disk.
int card_command(const std::string& package, const std::string& disk, const std::string& script_lib,
                 const std::string& card_lib, const std::string& log_file, ProgressDisplay& progress);

}  // namespace vrdl

// vrdl card: writes an upgrade card from a firmware package onto a disk (an
// image file or a block device) through the card writer library.
#pragma once

#include <string>

#include "core/error_table.h"
#include "host/run_outcome.h"

namespace vrdl {

class ProgressDisplay;

// Selects `disk` in the card writer library `card_lib`, sends the library's
// messages to the console (and to `log_file` when named) and its progress to
// `progress`, then runs WriteCardFW. Empty library paths mean the libraries
// beside the running program. Returns a success whose whole output is the
// disk when the card was written, else the job's reason with its code in
// `error_info` (1 when it has none; a disk that would not open carries the
// card writer library's reason). Throws Error, before
// anything is written, for a package or disk that does not exist and for a
// card writer library that cannot be loaded or cannot be given a disk.
RunOutcome card_command(const std::string& package, const std::string& disk, const std::string& script_lib,
                        const std::string& card_lib, const std::string& log_file,
                        const ErrorTable& error_info, ProgressDisplay& progress);

}  // namespace vrdl

// vrdl ota: the OTA file of a firmware package.
#pragma once

#include <string>

#include "host/run_outcome.h"

namespace vrdl {

// vrdl ota: the OTA file OUTPUT of the firmware package PACKAGE, as
// Build_OTAFile writes it. `script_lib` empty: the libTomewell.so beside the
// running program. A success whose whole output is OUTPUT when the file is
// written, else code 1 with the entry's reason told on the last line; OUTPUT
// is then as it was.
RunOutcome ota_command(const std::string& package, const std::string& output, const std::string& script_lib,
                       const std::string& log_file);

}  // namespace vrdl

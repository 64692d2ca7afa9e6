// vrdl ota: the OTA file of a firmware package.
#pragma once

#include <string>

namespace vrdl {

// vrdl ota: the OTA file OUTPUT of the firmware package PACKAGE, as
// Build_OTAFile writes it. `script_lib` empty: the libTomewell.so beside the
// running program. 0 when the file is written, 1 otherwise, with the last
// line "ota FAILED: <reason> (code 1)"; OUTPUT is then as it was.
int ota_command(const std::string& package, const std::string& output, const std::string& script_lib,
                const std::string& log_file);

}  // namespace vrdl

// vrdl check-size: the firmware size check of a package, with the check's
// status lines printed as they come.
#pragma once

#include <string>

#include "core/error_table.h"
#include "host/run_outcome.h"

namespace vrdl {

// Runs CheckFirmWareSize on `package` with the firmware-script library
// `script_lib` (empty: libTomewell.so beside the running program), logging
// to `log_file` (empty: the console only). The library's status messages
// are printed to standard output. Returns 0 when every rebuilt file fits,
// the code of "FW TOO BIG" when one exceeds its partition, else the code of
// the preparation's failure ("OPERATION FAIL" when the table lacks its text);
// never 0 for a failure, with the preparation's reason.
RunOutcome check_size_command(const std::string& package, const std::string& script_lib,
                              const std::string& log_file, const ErrorTable& error_info);

}  // namespace vrdl

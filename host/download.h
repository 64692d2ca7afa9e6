// vrdl download: a download script run on a device in download mode.
#pragma once

#include <string>

#include "core/error_table.h"
#include "flashtalk/vrdl_entry.h"
#include "host/run_outcome.h"

namespace vrdl {

class RunProgress;

// vrdl download: the command list of the download script SCRIPT (a file),
// run on `port` with the device starting the connection, as VRDL_Entry runs
// it, with the session's progress reports going to `progress`. `lib_path`:
// where the math library and, for a USB port, the USB access library are;
// empty: beside the running program (never the current folder).
// Before any port is opened, a file that is not text (ReadDownloadScript,
// flashtalk/vrdl_update.h) is refused with that one line, and every line is checked (Check_CMD_List):
// a script with faults is refused with its first 20 faults on the console
// (then "... and N more"), escaped as printable() does; both end with the
// code of "OPERATION FAIL". A failed run's outcome carries the entry's code
// and the reason the wrapper gave it.
RunOutcome download_command(const std::string& script, const std::string& port, const std::string& log_file,
                            const ErrorTable& error_info, RunProgress& progress,
                            const std::string& lib_path = "", TransportFactory factory = make_transport);

}  // namespace vrdl

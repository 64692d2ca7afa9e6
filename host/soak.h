// vrdl soak link and vrdl soak session: the soak tests of a device's link
// and of its download mode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error_table.h"
#include "linkwire/soak_entry.h"
#include "wrapsmith/com_wrapper.h"

namespace vrdl {

// vrdl soak link: the link soak test, `cycles` cycles. The soak commands
// take their libraries as download_command does. 0 only when every
// cycle ran and connected. A failed run ends with one line: for a failure
// of the port or the setup, or an error that ended the cycles, "soak link
// FAILED: ..." as failed_run_line gives it (the error's code in the table,
// else 1); for cycles that did not connect, "soak link FAILED: N of M cycles
// did not connect (code <the code of CONNECT TIMEOUT>)".
int soak_link_command(const std::string& port, const std::string& log_file, const ErrorTable& error_info,
                      int cycles, const std::string& lib_path = "", TransportFactory factory = make_transport);

// vrdl soak session: the download-mode soak test at `address`, its data
// folder made in `output_folder`. Ends as soak_link_command does; cycles
// whose write or read failed end it with "soak session FAILED: N of M cycles
// failed, the first: cycle I: <its status text> (code 1)".
int soak_session_command(const std::string& port, const std::string& log_file, const ErrorTable& error_info,
                         std::uint32_t address, const std::filesystem::path& output_folder,
                         const std::string& lib_path = "", TransportFactory factory = make_transport);

}  // namespace vrdl

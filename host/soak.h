// vrdl soak link and vrdl soak session: the soak tests of a device's link
// and of its download mode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error_table.h"
#include "host/run_outcome.h"
#include "linkwire/soak_entry.h"
#include "wrapsmith/com_wrapper.h"

namespace vrdl {

// vrdl soak link: the link soak test, `cycles` cycles. The soak commands
// take their libraries as download_command does. A success only when every
// cycle ran and connected. A failure of the port or the setup, or an error
// that ended the cycles, is its reason (the error's code in the table, else
// 1); cycles that did not connect are told as "N of M cycles did not
// connect" with the code of CONNECT TIMEOUT.
RunOutcome soak_link_command(const std::string& port, const std::string& log_file,
                             const ErrorTable& error_info, int cycles, const std::string& lib_path = "",
                             TransportFactory factory = make_transport);

// vrdl soak session: the download-mode soak test at `address`, its data
// folder made in `output_folder`. Ends as soak_link_command does; cycles
// whose write or read failed are told as "N of M cycles failed, the first:
// cycle I: <its status text>" with code 1.
RunOutcome soak_session_command(const std::string& port, const std::string& log_file,
                                const ErrorTable& error_info, std::uint32_t address,
                                const std::filesystem::path& output_folder, const std::string& lib_path = "",
                                TransportFactory factory = make_transport);

}  // namespace vrdl

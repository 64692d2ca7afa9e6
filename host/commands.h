// The vrdl host's subcommands as functions: each runs one entry of the
// system on a port and returns the entry's result code (0 success, else the
// code of `error_info` for the failure, never 0 for a failure).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/error_table.h"
#include "flashtalk/vrdl_update.h"

namespace vrdl {

class ProgressDisplay;

// vrdl download: the command list of the download script SCRIPT (a file),
// run on `port` with the device starting the connection, as VRDL_Entry runs
// it, with the session's progress reports going to `progress`. `lib_path`:
// where the math library is; empty: beside the running program.
// Every line is checked first (Check_CMD_List); a script with faults is
// refused with each fault on the console and the code of "OPERATION FAIL",
// before any port is opened. A failed run ends with the line
// "download FAILED: <text> (code <n>)" and its progress is not shown full.
int download_command(const std::string& script, const std::string& port, const std::string& log_file,
                     const ErrorTable& error_info, ProgressDisplay& progress, const std::string& lib_path = "",
                     TransportFactory factory = make_transport);

// The last line of a failed run: "<what> FAILED: <text> (code <n>)", the
// text being the one `error_info` holds for the code (none for code 1).
std::string failed_run_line(const ErrorTable& error_info, int code, const std::string& what = "download");

// vrdl soak link: the link soak test, `cycles` cycles.
int soak_link_command(const std::string& port, const std::string& log_file, const ErrorTable& error_info,
                      int cycles, const std::string& lib_path = "");

// vrdl soak session: the download-mode soak test at `address`, its data
// folder made in `output_folder`.
int soak_session_command(const std::string& port, const std::string& log_file, const ErrorTable& error_info,
                         std::uint32_t address, const std::filesystem::path& output_folder,
                         const std::string& lib_path = "");

}  // namespace vrdl

// The vrdl host's subcommands as functions: each runs one entry of the
// system on a port and returns the entry's result code (0 success, else the
// code of `error_info` for the failure, never 0 for a failure).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/error_table.h"
#include "flashtalk/vrdl_entry.h"
#include "linkwire/soak_entry.h"

namespace vrdl {

class ProgressDisplay;

// vrdl download: the command list of the download script SCRIPT (a file),
// run on `port` with the device starting the connection, as VRDL_Entry runs
// it, with the session's progress reports going to `progress`. `lib_path`:
// where the math library and, for a USB port, the USB access library are;
// empty: beside the running program (never the current folder).
// Before any port is opened, a file that is not text (binary_script_fault)
// is refused with that one line, and every line is checked (Check_CMD_List):
// a script with faults is refused with its first 20 faults on the console
// (then "... and N more"), escaped as printable() does; both end with the
// code of "OPERATION FAIL". A failed run ends with the line
// "download FAILED: <text> (code <n>)" and its progress is not shown full.
int download_command(const std::string& script, const std::string& port, const std::string& log_file,
                     const ErrorTable& error_info, ProgressDisplay& progress, const std::string& lib_path = "",
                     TransportFactory factory = make_transport);

// The last line of a failed run: "<what> FAILED: <text> (code <n>)", the
// text being the one `error_info` holds for the code, else `reason` (the
// failure's own text, escaped as printable() does); without either,
// "<what> FAILED (code <n>)".
std::string failed_run_line(const ErrorTable& error_info, int code, const std::string& what = "download",
                            const std::string& reason = "");

// Why the file `script` cannot be a download script: a line naming the
// first line that holds a NUL or another control byte than tab, CR and LF.
// None for a text. Throws Error ("IOError") when the file cannot be read.
std::optional<std::string> binary_script_fault(const std::string& script);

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

// vrdl recover: the recovery image of a firmware image, for the package.
struct RecoverRequest {
  std::string package;     // the firmware package
  std::string input;       // a file; with from_package, a file name of the package
  std::string output;      // the recovery image's file, replaced whole or left untouched
  std::string script_lib;  // empty: libTomewell.so beside the program
  std::string log_file;    // empty: the console only
  // INPUT names a rebuilt file of the package (the system image with its
  // SDFS) or, failing that, the package's own file.
  bool from_package = false;
};

// Prepares the package as every package entry does, builds the recovery
// image of the input, checks that it expands to the input and writes it;
// prints the segment count, unit, img_size and img_chksum. Returns 0, or 1
// with a line saying why (nothing written) for any failure and for a
// package that asks for no recovery image.
int recover_command(const RecoverRequest& request);
// vrdl ota: the OTA file OUTPUT of the firmware package PACKAGE, as
// Build_OTAFile writes it. `script_lib` empty: the libTomewell.so beside the
// running program. 0 when the file is written, 1 otherwise, with the last
// line "ota FAILED: <reason> (code 1)"; OUTPUT is then as it was.
int ota_command(const std::string& package, const std::string& output, const std::string& script_lib,
                const std::string& log_file);

}  // namespace vrdl

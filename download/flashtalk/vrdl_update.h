// The download runner: PreparseConfig turns a download script into a command
// list, VRDLUpdate runs a command list on a session from the link connection
// to its release, VRDL_Entry_body runs a list on an open transport as the
// host's entry does, vrdl_protocol_test_pattern_body is the soak test of
// download mode. The host entries that wrap them, VRDL_Entry and
// vrdl_protocol_test_pattern, are in flashtalk/vrdl_entry.h.
//
// Result codes: 0 is success; every failure gives a code of `error_info`
// (the host's table: "CONNECT TIMEOUT", "PROTOCOL TIMEOUT", "OPERATION FAIL"
// and any failure text it holds), and never 0 - a table that maps a failure
// to 0 gives 1 instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_table.h"
#include "core/run_files.h"
#include "flashtalk/command_list.h"
#include "flashtalk/flashtalk.h"
#include "iface/transport.h"
#include "logger/logger.h"

namespace vrdl {

// The download script `config_input` (the contents of the regular file it
// names, else the text itself) as a command list of text tokens: blank and
// comment lines ("//", ";", "#" at the start) skipped, a line holding "="
// lower-cased and cut at every "=", any other line cut at white space. A
// UTF-8 byte order mark at the very start is skipped. None prints "There is NO input string!" and gives an empty list. A file
// that cannot be read throws Error (kind "IOError") naming it.
VrdlCmdList PreparseConfig(const std::optional<std::string>& config_input);

// PreparseConfig's reading of a script, each command line with its number.
std::vector<ScriptLine> PreparseConfigLines(const std::optional<std::string>& config_input);

// A download script file read for a run.
struct DownloadScript {
  std::vector<ScriptLine> lines;  // as PreparseConfigLines gives them
  // Set when the file is no text file (a control byte other than tab, CR
  // and LF: a package or an image named by mistake, whose lines would each
  // be a fault and whose bytes would reach the terminal): "download script
  // PATH is not a text file: line N holds the byte 0xNN", the line counted
  // as the lines are. `lines` is empty then.
  std::optional<std::string> not_text;
};
// Reads the download script file `path`. A file that cannot be read throws
// Error (kind "IOError") naming it.
DownloadScript ReadDownloadScript(const std::string& path);

// Every fault of a script's command lines, in order, before anything runs:
// "line N: <fault>" for each line that Flashtalk::Check_CMD refuses or whose
// dump file cannot be registered in `run` (over one of the run's files, or
// not a regular file), once for a line number that several command lines
// share (the first of them), and one fault when there is no command line at
// all. A byte order mark in a fault is shown as "<byte order mark>". Empty:
// the list can be run. Touches no device and no file.
std::vector<std::string> Check_CMD_List(const std::vector<ScriptLine>& lines, RunFiles& run);
// The same with the script's data files as the run's only files.
std::vector<std::string> Check_CMD_List(const std::vector<ScriptLine>& lines);

// The lines that tell the operator that a command list was refused before
// it ran: its first 20 faults, "... and N more" for the rest, then "the
// device was not touched". The run's own last line (its result) follows
// them.
std::vector<std::string> refusal_lines(const std::vector<std::string>& faults);

// Runs `cmd_list` on `vrdl` (registered with an open transport, math library
// loaded). `vrdl_connected` false: the device starts the connection (the
// operator resets it); true: the device listens and the PC connects. Returns
// 0 after the last line, else the failure's code (see above). An empty list
// is refused before anything is sent. Progress 100 is reported and the link
// released on every way out; the transport stays open. An error of a
// progress hook in the closing steps reaches the caller.
int VRDLUpdate(Flashtalk& vrdl, const VrdlCmdList& cmd_list, const ErrorTable& error_info,
               bool vrdl_connected = false);

// What a host hands an entry to follow the run: each member, when set,
// replaces the session's hook of that name before the run (progress_hint
// gets every report, 0 to 100; loop_hint every status text). The host's
// display is fed this way, never by repeating the entry's steps.
struct EntryHooks {
  std::function<void(int)> progress_hint;
  std::function<void(std::string_view)> loop_hint;
  // The run's files (Flashtalk::run_files); none: the session's own.
  std::shared_ptr<RunFiles> run_files;
};

// The inner side of VRDL_Entry: a session on `port`, its math library loaded
// from `lib_path` (a folder, or a file in it; empty: the folder of the
// running program), the host's hooks installed, then VRDLUpdate with the
// device starting the connection. A failure to load the library reaches the
// caller. `run_failure`, when given, gets the session's run_failure.
int VRDL_Entry_body(Transport& port, Logger& log, const VrdlCmdList& cmd_list, const ErrorTable& error_info,
                    const std::string& lib_path = "", const EntryHooks& hooks = {},
                    std::string* run_failure = nullptr);

// The soak test's defaults: the memory block it writes and reads back.
inline constexpr std::uint32_t kSoakStartAddress = 0xBFD8D000;
inline constexpr std::size_t kSoakBlockSize = 65536;
inline constexpr int kSoakCycles = 100;

// The inner side of vrdl_protocol_test_pattern: connect (device-initiated),
// 3,000,000 baud, then kSoakCycles writes of one random block at
// `start_address` (+4 per cycle) each read back into "<output_folder>/dataN/i.bin"
// beside "data_source.bin" (N the first free number). Nothing is compared.
// A failure after the session is set up is printed and ends the test; one
// while setting it up (the math library missing) reaches the caller. The
// link is always released; the transport stays open. The run leaves its
// record (linkwire/soak.h, last_soak_record): the cycles begun, those whose
// write or read failed with the first one's status text ("cycle 3: Read
// memory fail!"), and the text of a failure that ended the test.
void vrdl_protocol_test_pattern_body(Transport& com_device, Logger& log, std::uint32_t start_address = kSoakStartAddress,
                                     const std::filesystem::path& output_folder = ".",
                                     const std::string& lib_path = "");

}  // namespace vrdl

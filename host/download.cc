#include "host/download.h"

#include <filesystem>
#include <system_error>

#include "core/console.h"
#include "core/error.h"
#include "core/printable.h"
#include "core/run_files.h"
#include "flashtalk/dump_guard.h"
#include "flashtalk/flashtalk.h"
#include "host/device_libraries.h"
#include "host/progress.h"
#include "logger/logger.h"

namespace vrdl {

RunOutcome download_command(const std::string& script, const std::string& port, const std::string& log_file,
                            const ErrorTable& error_info, RunProgress& progress, const std::string& lib_path,
                            TransportFactory factory) {
  // The run's files: the log is refused (what stands there named by its
  // kind) before anything else is done, and never opened in a way that
  // waits. The script and its data files are read while the run writes its
  // log and its dumps: none of those may be one of them.
  auto run_files = std::make_shared<RunFiles>();
  run_files->add_output("log file", log_file);
  // A script the host cannot read is the operator's mistake, told before a
  // port is opened; PreparseConfig would take the name itself as a script.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(script, ec))
    throw Error("download script " + script + " does not exist or is not a file", "IOError");
  // The result stays the last line, in the one form that scripts read.
  const auto refuse = [&](const std::vector<std::string>& faults) {
    std::vector<std::string> escaped;
    for (const std::string& fault : faults) escaped.push_back(printable(fault));
    for (const std::string& line : refusal_lines(escaped)) console_print(line);
    return RunOutcome::failure(error_info.failure_code("OPERATION FAIL"));
  };
  // Some other file named by mistake (a package, an image) would give a
  // fault for nearly every line, and its bytes would reach the terminal.
  DownloadScript read = ReadDownloadScript(script);
  if (read.not_text) return refuse({*read.not_text});
  std::vector<ScriptLine> lines = std::move(read.lines);
  flashtalk_detail::register_script_inputs(*run_files, script, lines);

  // A script that cannot run to its end must not start: a run that fails at
  // its third line has already erased or written the device. Every line is
  // checked first, and the faults are shown with their line numbers.
  const std::vector<std::string> faults = Check_CMD_List(lines, *run_files);
  if (!faults.empty()) return refuse(faults);
  VrdlCmdList cmd_list;
  for (ScriptLine& line : lines) cmd_list.push_back(std::move(line.tokens));

  // The entry with the host's progress hook.
  EntryHooks hooks;
  hooks.run_files = std::move(run_files);
  hooks.progress_hint = [&progress](int percent) { progress.report(percent); };
  // Each status text is a console line and, with --log, a record of the log
  // file (the session's own records of it are debug ones), so that a run's
  // log says how it went. The file is the entry's: opened once the entry has
  // made it ready.
  std::unique_ptr<Logger> status_log;
  hooks.loop_hint = [&](std::string_view text) {
    console_print(text);
    if (log_file.empty()) return;
    if (!status_log) status_log = std::make_unique<Logger>(log_file, CRITICAL + 10, INFO);
    status_log->info(text);
  };
  const EntryResult r =
      VRDL_Entry_result(ComPort(port), log_file, cmd_list, error_info, library_folder(lib_path),
                        usb_library_beside_program(std::move(factory), lib_path), hooks);
  return r.code == 0 ? RunOutcome::success() : RunOutcome::failure(r.code, r.reason);
}

}  // namespace vrdl

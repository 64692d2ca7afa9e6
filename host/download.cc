#include "host/download.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/console.h"
#include "core/error.h"
#include "core/printable.h"
#include "core/same_file.h"
#include "flashtalk/dump_guard.h"
#include "flashtalk/flashtalk.h"
#include "host/device_libraries.h"
#include "host/last_line.h"
#include "host/progress.h"

namespace vrdl {

std::optional<std::string> binary_script_fault(const std::string& script) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(script.c_str(), "rb"), &std::fclose);
  if (!f)
    throw Error(fmt::format("cannot open download script {}: {}", script, std::strerror(errno)), "IOError");
  // Lines are counted as the script reader counts them: CR LF, a lone CR
  // and LF each end one.
  std::size_t line = 1;
  bool after_cr = false;
  char block[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(block, 1, sizeof block, f.get());
    for (std::size_t i = 0; i < n; ++i) {
      const auto c = static_cast<unsigned char>(block[i]);
      if (c == '\n') {
        if (!after_cr) ++line;
      } else if (c == '\r') {
        ++line;
      } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
        return fmt::format("download script {} is not a text file: line {} holds the byte 0x{:02x}",
                           printable(script), line, c);
      }
      after_cr = c == '\r';
    }
    if (n < sizeof block) break;
  }
  if (std::ferror(f.get())) throw Error(fmt::format("cannot read download script {}", script), "IOError");
  return std::nullopt;
}

int download_command(const std::string& script, const std::string& port, const std::string& log_file,
                     const ErrorTable& error_info, ProgressDisplay& progress, const std::string& lib_path,
                     TransportFactory factory) {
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
    const int code = error_info.failure_code("OPERATION FAIL");
    progress.finish(failed_run_line(error_info, code));
    return code;
  };
  // Some other file named by mistake (a package, an image) would give a
  // fault for nearly every line, and its bytes would reach the terminal.
  if (std::optional<std::string> binary = binary_script_fault(script)) return refuse({*binary});
  std::vector<ScriptLine> lines = PreparseConfigLines(script);
  // The script and its data files are read while the run writes its log and
  // its dumps: none of those may be one of them.
  std::vector<RunInput> inputs = flashtalk_detail::script_inputs(script, lines);
  refuse_output_over_inputs(log_file, "log file", inputs);

  // A script that cannot run to its end must not start: a run that fails at
  // its third line has already erased or written the device. Every line is
  // checked first, and the faults are shown with their line numbers.
  const std::vector<std::string> faults = Check_CMD_List(lines, inputs);
  if (!faults.empty()) return refuse(faults);
  VrdlCmdList cmd_list;
  for (ScriptLine& line : lines) cmd_list.push_back(std::move(line.tokens));

  // The entry with the host's progress hook. The runner reports 100 on
  // every way out; the host shows it only once the run succeeded, so that a
  // failed run never looks complete.
  bool run_ended = false;
  EntryHooks hooks;
  hooks.run_inputs = std::move(inputs);
  hooks.progress_hint = [&progress, &run_ended](int percent) {
    if (percent >= 100)
      run_ended = true;
    else
      progress.progress(percent);
  };
  const int code = VRDL_Entry(ComPort(port), log_file, cmd_list, error_info, library_folder(lib_path),
                              usb_library_beside_program(std::move(factory), lib_path), hooks);
  if (code == 0) {
    if (run_ended) progress.progress(100);
  } else {
    progress.finish(failed_run_line(error_info, code, "download", last_failure_text()));
  }
  return code;
}

}  // namespace vrdl

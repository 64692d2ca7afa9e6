#include "host/commands.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/console.h"
#include "core/error.h"
#include "flashtalk/flashtalk.h"
#include "host/progress.h"
#include "linkwire/soak.h"
#include "Otamill/firmware_convert.h"

namespace vrdl {

namespace {

// The math library lies beside the vrdl program.
std::string program_folder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path().string() : exe.parent_path().string();
}

std::string library_folder(const std::string& lib_path) { return lib_path.empty() ? program_folder() : lib_path; }

std::string script_library(const std::string& script_lib) {
  return script_lib.empty() ? (std::filesystem::path(program_folder()) / "libTomewell.so").string() : script_lib;
}

}  // namespace

std::string failed_run_line(const ErrorTable& error_info, int code, const std::string& what) {
  const auto text = error_info.text_for(code);
  return text ? fmt::format("{} FAILED: {} (code {})", what, *text, code) : fmt::format("{} FAILED (code {})", what, code);
}

int download_command(const std::string& script, const std::string& port, const std::string& log_file,
                     const ErrorTable& error_info, ProgressDisplay& progress, const std::string& lib_path,
                     TransportFactory factory) {
  // A script the host cannot read is the operator's mistake, told before a
  // port is opened; PreparseConfig would take the name itself as a script.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(script, ec))
    throw Error("download script " + script + " does not exist or is not a file", "IOError");
  std::vector<ScriptLine> lines = PreparseConfigLines(script);

  // A script that cannot run to its end must not start: a run that fails at
  // its third line has already erased or written the device. Every line is
  // checked first, and every fault is shown with its line number.
  const std::vector<std::string> faults = Check_CMD_List(lines);
  if (!faults.empty()) {
    for (const std::string& fault : faults) console_print(fault);
    const int code = failure_code(error_info, "OPERATION FAIL");
    progress.finish(failed_run_line(error_info, code) + ", the device was not touched");
    return code;
  }
  VrdlCmdList cmd_list;
  for (ScriptLine& line : lines) cmd_list.push_back(std::move(line.tokens));

  // The entry with the host's progress hook. The runner reports 100 on
  // every way out; the host shows it only once the run succeeded, so that a
  // failed run never looks complete.
  bool run_ended = false;
  EntryHooks hooks;
  hooks.progress_hint = [&progress, &run_ended](int percent) {
    if (percent >= 100)
      run_ended = true;
    else
      progress.progress(percent);
  };
  const int code =
      VRDL_Entry(ComPort(port), log_file, cmd_list, error_info, library_folder(lib_path), std::move(factory), hooks);
  if (code == 0) {
    if (run_ended) progress.progress(100);
  } else {
    progress.finish(failed_run_line(error_info, code));
  }
  return code;
}

int soak_link_command(const std::string& port, const std::string& log_file, const ErrorTable& error_info,
                      int cycles, const std::string& lib_path, TransportFactory factory) {
  return linkwire_test_pattern(ComPort(port), log_file, error_info, cycles, library_folder(lib_path),
                               std::move(factory));
}

int soak_session_command(const std::string& port, const std::string& log_file, const ErrorTable& error_info,
                         std::uint32_t address, const std::filesystem::path& output_folder,
                         const std::string& lib_path, TransportFactory factory) {
  return vrdl_protocol_test_pattern(ComPort(port), log_file, error_info, address, output_folder,
                                    library_folder(lib_path), std::move(factory));
}

int ota_command(const std::string& package, const std::string& output, const std::string& script_lib,
                const std::string& log_file) {
  return Build_OTAFile(script_library(script_lib), package, output, log_file) == 0 ? 0 : 1;
}

}  // namespace vrdl

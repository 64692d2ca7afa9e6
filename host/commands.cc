#include "host/commands.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "Otamill/firmware_convert.h"
#include "core/console.h"
#include "core/error.h"
#include "core/native_library.h"
#include "core/output_file.h"
#include "core/printable.h"
#include "core/same_file.h"
#include "flashtalk/dump_guard.h"
#include "flashtalk/flashtalk.h"
#include "host/progress.h"
#include "host/script_library.h"
#include "linkwire/soak.h"

namespace vrdl {

namespace {

// The math library lies beside the vrdl program.
std::string library_folder(const std::string& lib_path) {
  return lib_path.empty() ? program_folder().string() : lib_path;
}

// The USB access library is taken from where the math library is, not from
// the tool folder that the entry finds (the current folder for these
// entries): a library found in whatever folder the operator stands in would
// run its code with the operator's rights.
TransportFactory usb_library_beside_program(TransportFactory factory, const std::string& lib_path) {
  const std::string usb_dll = (std::filesystem::path(library_folder(lib_path)) / kUsbLibraryName).string();
  return [factory = std::move(factory), usb_dll](const TransportRequest& request, Logger& log) {
    if (request.kind != TransportKind::kUsb) return factory(request, log);
    TransportRequest beside = request;
    beside.usb_dll = usb_dll;
    return factory(beside, log);
  };
}

}  // namespace

std::string failed_run_line(const ErrorTable& error_info, int code, const std::string& what,
                            const std::string& reason) {
  std::optional<std::string> text = error_info.text_for(code);
  if (!text && !reason.empty()) text = printable(reason);
  return text ? fmt::format("{} FAILED: {} (code {})", what, *text, code)
              : fmt::format("{} FAILED (code {})", what, code);
}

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

namespace {

// How a soak run ends: with no line and status 0 when every cycle ran. A
// failure that the decorator turned into `code` comes first, then an error
// that ended the cycles, then the cycles that failed ("N of M cycles
// <failed_cycles>", with the first one's text when there is one, and the code
// of `cycle_failure`, else 1).
int end_soak(const ErrorTable& error_info, int code, const std::string& what, const SoakRecord& record,
             const std::string& failed_cycles, const std::string& cycle_failure) {
  std::string line;
  if (code != 0) {
    line = failed_run_line(error_info, code, what, last_failure_text());
  } else if (record.error) {
    code = error_info.failure_code(*record.error);
    line = failed_run_line(error_info, code, what, *record.error);
  } else if (record.failed > 0) {
    // The count is the news here, more than the table's text for the code.
    std::string account = fmt::format("{} of {} cycles {}", record.failed, record.cycles, failed_cycles);
    if (!record.first_failure.empty()) account += ", the first: " + record.first_failure;
    code = error_info.failure_code(cycle_failure);
    line = fmt::format("{} FAILED: {} (code {})", what, printable(account), code);
  } else {
    return 0;
  }
  console_print(line);
  return code;
}

}  // namespace

int soak_link_command(const std::string& port, const std::string& log_file, const ErrorTable& error_info,
                      int cycles, const std::string& lib_path, TransportFactory factory) {
  const int code = linkwire_test_pattern(ComPort(port), log_file, error_info, cycles,
                                         library_folder(lib_path),
                                         usb_library_beside_program(std::move(factory), lib_path));
  return end_soak(error_info, code, "soak link", last_soak_record(), "did not connect", "CONNECT TIMEOUT");
}

int soak_session_command(const std::string& port, const std::string& log_file, const ErrorTable& error_info,
                         std::uint32_t address, const std::filesystem::path& output_folder,
                         const std::string& lib_path, TransportFactory factory) {
  const int code = vrdl_protocol_test_pattern(ComPort(port), log_file, error_info, address, output_folder,
                                              library_folder(lib_path),
                                              usb_library_beside_program(std::move(factory), lib_path));
  return end_soak(error_info, code, "soak session", last_soak_record(), "failed", "");
}

int ota_command(const std::string& package, const std::string& output, const std::string& script_lib,
                const std::string& log_file) {
  const std::string lib = script_library_file(script_lib);
  const RunInput inputs[] = {{"package", package}, {"firmware-script library", lib}};
  refuse_output_over_inputs(output, "output file", inputs);
  refuse_output_over_inputs(log_file, "log file", inputs);
  // An output that can never be written is told before the package is read.
  output_destination(output);
  std::string reason;
  if (Build_OTAFile(lib, package, output, log_file, &reason) == 0) return 0;
  // The entry's own record goes to the log (and says nothing when the package
  // does not allow OTA output); the operator's last line says why in any case.
  console_print(failed_run_line(ErrorTable{}, 1, "ota", reason));
  return 1;
}

}  // namespace vrdl

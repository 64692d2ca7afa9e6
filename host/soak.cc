#include "host/soak.h"

#include <fmt/format.h>

#include "core/console.h"
#include "core/run_files.h"
#include "flashtalk/vrdl_entry.h"
#include "host/device_libraries.h"
#include "host/last_line.h"

namespace vrdl {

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
    line = failed_line(what, account, code);
  } else {
    return 0;
  }
  console_print(line);
  return code;
}

}  // namespace

int soak_link_command(const std::string& port, const std::string& log_file, const ErrorTable& error_info,
                      int cycles, const std::string& lib_path, TransportFactory factory) {
  // The log is refused (named by its kind) before the port is opened.
  RunFiles().add_output("log file", log_file);
  const int code = linkwire_test_pattern(ComPort(port), log_file, error_info, cycles,
                                         library_folder(lib_path),
                                         usb_library_beside_program(std::move(factory), lib_path));
  return end_soak(error_info, code, "soak link", last_soak_record(), "did not connect", "CONNECT TIMEOUT");
}

int soak_session_command(const std::string& port, const std::string& log_file, const ErrorTable& error_info,
                         std::uint32_t address, const std::filesystem::path& output_folder,
                         const std::string& lib_path, TransportFactory factory) {
  RunFiles().add_output("log file", log_file);
  const int code = vrdl_protocol_test_pattern(ComPort(port), log_file, error_info, address, output_folder,
                                              library_folder(lib_path),
                                              usb_library_beside_program(std::move(factory), lib_path));
  return end_soak(error_info, code, "soak session", last_soak_record(), "failed", "");
}

}  // namespace vrdl

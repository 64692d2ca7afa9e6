#include "host/soak.h"

#include <fmt/format.h>

#include "core/run_files.h"
#include "flashtalk/vrdl_entry.h"
#include "host/device_libraries.h"

namespace vrdl {

namespace {

// How a soak run ended: a success when every cycle ran. A failure that the
// decorator turned into its code comes first, then an error that ended the
// cycles, then the cycles that failed ("N of M cycles <failed_cycles>", with
// the first one's text when there is one, and the code of `cycle_failure`,
// else 1).
RunOutcome end_soak(const ErrorTable& error_info, const EntryResult& entry, const SoakRecord& record,
                    const std::string& failed_cycles, const std::string& cycle_failure) {
  if (entry.code != 0) return RunOutcome::failure(entry.code, entry.reason);
  if (record.error) return RunOutcome::failure(error_info.failure_code(*record.error), *record.error);
  if (record.failed == 0) return RunOutcome::success();
  // The count is the news here, more than the table's text for the code.
  std::string account = fmt::format("{} of {} cycles {}", record.failed, record.cycles, failed_cycles);
  if (!record.first_failure.empty()) account += ", the first: " + record.first_failure;
  return RunOutcome::failure_told(error_info.failure_code(cycle_failure), account);
}

}  // namespace

RunOutcome soak_link_command(const std::string& port, const std::string& log_file,
                             const ErrorTable& error_info, int cycles, const std::string& lib_path,
                             TransportFactory factory) {
  // The log is refused (named by its kind) before the port is opened.
  RunFiles().add_output("log file", log_file);
  const EntryResult r =
      linkwire_test_pattern_result(ComPort(port), log_file, error_info, cycles, library_folder(lib_path),
                                   usb_library_beside_program(std::move(factory), lib_path));
  return end_soak(error_info, r, last_soak_record(), "did not connect", "CONNECT TIMEOUT");
}

RunOutcome soak_session_command(const std::string& port, const std::string& log_file,
                                const ErrorTable& error_info, std::uint32_t address,
                                const std::filesystem::path& output_folder, const std::string& lib_path,
                                TransportFactory factory) {
  RunFiles().add_output("log file", log_file);
  const EntryResult r = vrdl_protocol_test_pattern_result(
      ComPort(port), log_file, error_info, address, output_folder, library_folder(lib_path),
      usb_library_beside_program(std::move(factory), lib_path));
  return end_soak(error_info, r, last_soak_record(), "failed", "");
}

}  // namespace vrdl

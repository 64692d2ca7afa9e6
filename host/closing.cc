#include "host/closing.h"

#include <optional>

#include "core/console.h"
#include "host/default_errors.h"
#include "host/last_line.h"
#include "logger/logger.h"

namespace vrdl {

namespace {

int run_job(const std::string& sub, const std::function<int()>& job) {
  try {
    return job();
  } catch (const std::exception& e) {
    console_print(failed_run_line(default_error_table(), 1, sub, e.what()));
    return 1;
  }
}

}  // namespace

int run_and_close(const std::string& sub, const std::function<int()>& job) {
  clear_log_file_failure();
  // The job goes to its end whether or not its log can be written: the board
  // matters more than its record.
  const int code = run_job(sub, job);
  const std::optional<LogFileFailure> lost = log_file_failure();
  if (!lost) return code;
  const std::string what =
      "the log file " + lost->path + " could not be written: " + lost->reason;
  if (code != 0) {
    // The job's own closing line stays the last; its status is not 0 already.
    console_error("vrdl: " + what);
    return code;
  }
  // A line that keeps records must know when one is missing.
  const int failed = default_error_table().failure_code("OPERATION FAIL");
  console_print(failed_line(sub, what, failed));
  return failed;
}

}  // namespace vrdl

#include "host/closing.h"

#include <fmt/format.h>

#include <memory>
#include <optional>

#include "core/console.h"
#include "core/printable.h"
#include "host/default_errors.h"
#include "host/last_line.h"
#include "logger/logger.h"

namespace vrdl {

namespace {

RunOutcome run_job(const std::function<RunOutcome()>& job) {
  try {
    return job();
  } catch (const std::exception& e) {
    return RunOutcome::failure_told(1, e.what());
  }
}

}  // namespace

RunClosing::RunClosing(std::string sub, ProgressDisplay* display, bool download_mode_hint,
                       const ErrorTable* error_info)
    : sub_(std::move(sub)),
      display_(display),
      download_mode_hint_(download_mode_hint),
      error_info_(error_info ? *error_info : default_error_table()) {
  if (display_) progress_ = std::make_unique<RunProgress>(*display_);
}

int RunClosing::run(const std::function<RunOutcome()>& job) {
  clear_log_file_failure();
  // The job goes to its end whether or not its log can be written: the board
  // matters more than its record.
  const RunOutcome outcome = run_job(job);
  const std::optional<LogFileFailure> lost = log_file_failure();
  if (!lost) return close(outcome);
  const std::string what = "the log file " + lost->path + " could not be written: " + lost->reason;
  if (outcome.code != 0) {
    // The job's own closing line stays the last; its status is not 0 already.
    const int status = close(outcome);
    console_error("vrdl: " + what);
    return status;
  }
  // The job's work is done (its progress full); a line that keeps records
  // must know when one is missing.
  if (progress_) progress_->show_end();
  return close(RunOutcome::failure_told(error_info_.failure_code("OPERATION FAIL"), what));
}

int RunClosing::close(const RunOutcome& outcome) {
  if (outcome.interrupted) {
    // The closing line stays last, in the one form that scripts read: the
    // operator's hint comes before it.
    if (download_mode_hint_)
      console_print("the device may still be in download mode: reset it before the next run");
    const std::string what =
        outcome.whole_output.empty() ? "" : ": " + printable(outcome.whole_output) + " was written whole";
    write_line(fmt::format("{} INTERRUPTED{} (code {})", sub_, what, outcome.code));
  } else if (outcome.code != 0) {
    write_line(outcome.reason_first && !outcome.reason.empty()
                   ? failed_line(sub_, outcome.reason, outcome.code)
                   : failed_run_line(error_info_, outcome.code, sub_, outcome.reason));
  } else if (progress_) {
    progress_->show_end();
  }
  return outcome.code;
}

void RunClosing::write_line(const std::string& line) {
  // On a terminal the bar is not drawn again below the last line.
  if (display_)
    display_->finish(line);
  else
    console_print(line);
}

int run_and_close(const std::string& sub, const std::function<RunOutcome()>& job) {
  return RunClosing(sub).run(job);
}

}  // namespace vrdl

// The end of a subcommand's run, whatever its job was: the one place that
// writes a run's closing line and ends its progress display.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/error_table.h"
#include "host/progress.h"
#include "host/run_outcome.h"

namespace vrdl {

class RunClosing {
 public:
  // `sub` names the run on its closing line ("soak link"). `display`: the
  // run's progress display, which outlives this object; null: plain console
  // lines. `download_mode_hint`: an interrupted run tells first that the
  // device may still be in download mode. `error_info` gives the text of a
  // failure's code.
  explicit RunClosing(std::string sub, ProgressDisplay* display = nullptr, bool download_mode_hint = false,
                      const ErrorTable* error_info = nullptr);

  // The runner's progress on the display (its closing 100 held until the
  // run succeeded). Only with a display.
  RunProgress& progress() { return *progress_; }

  // Runs the job and closes the run with its outcome; returns the exit
  // status. A failure that escapes the job is its outcome, "<sub> FAILED:
  // <reason> (code 1)". A log file that could not be written while the job
  // ran (log_file_failure) does not stop the job; afterwards, for a job that
  // succeeded, the last line is "<sub> FAILED: the log file <path> could not
  // be written: <why> (code <the code of OPERATION FAIL>)" and that is the
  // status; a job that failed keeps its closing line and its code, and the
  // lost log is told on standard error.
  int run(const std::function<RunOutcome()>& job);

  // Ends the display with the outcome's closing line and returns its
  // status: nothing more for a success (the held 100 is shown);
  // "<sub> FAILED: <text> (code <n>)" for a failure, the text being the
  // table's for the code, else the reason (see RunOutcome::reason_first),
  // and "<sub> FAILED (code <n>)" without either; for an interrupted run
  // "<sub> INTERRUPTED: <output> was written whole (code 130)", or without
  // a whole output "<sub> INTERRUPTED (code 130)".
  int close(const RunOutcome& outcome);

 private:
  void write_line(const std::string& line);

  std::string sub_;
  ProgressDisplay* display_;
  bool download_mode_hint_;
  const ErrorTable& error_info_;
  std::unique_ptr<RunProgress> progress_;
};

// RunClosing(sub).run(job): a run without a progress display.
int run_and_close(const std::string& sub, const std::function<RunOutcome()>& job);

}  // namespace vrdl

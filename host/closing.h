// The end of a subcommand's run, whatever its job was.
#pragma once

#include <functional>
#include <string>

namespace vrdl {

// Runs the job of the subcommand `sub` and returns the run's exit status. A
// failure that escapes the job ends the run with "<sub> FAILED: <reason>
// (code 1)". A log file that could not be written while the job ran
// (log_file_failure) does not stop the job; afterwards, for a job that
// succeeded, the last line is "<sub> FAILED: the log file <path> could not be
// written: <why> (code <the code of OPERATION FAIL>)" and that is the status;
// a job that failed keeps its closing line and its code, and the lost log is
// told on standard error.
int run_and_close(const std::string& sub, const std::function<int()>& job);

}  // namespace vrdl

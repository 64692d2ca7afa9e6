// Running a program from a test: the one way the suites start one. A
// Process runs while the test watches its output (and may signal it); run()
// waits for the end and gives what it wrote.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vrdl::testkit {

// What Process::finish gives for a program that a signal ended: this plus
// the signal. Unlike a shell's 128, it is never an exit status.
inline constexpr int kKilledBy = 1000;

struct ProcessOptions {
  std::filesystem::path cwd;       // empty: the test's own
  std::filesystem::path err_file;  // standard error goes here; empty: with standard output
  // > 0: standard output is a pseudo-terminal this many columns wide (24
  // rows), the program's controlling terminal; else a pipe.
  int columns = 0;
  std::vector<std::string> env;  // NAME=VALUE, before the test's own environment
};

// A program started for a test: `argv[0]` is its path. Standard input is
// empty (/dev/null). Throws std::runtime_error when it cannot start. A
// program still running when the object goes is killed and reaped.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const ProcessOptions& options = {});
  // In `cwd`, standard error to `err_file`, a terminal `columns` wide when > 0.
  Process(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
          const std::filesystem::path& err_file, int columns = 0)
      : Process(argv, ProcessOptions{cwd, err_file, columns, {}}) {}
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // What it wrote to standard output so far (read by read_until and finish).
  const std::string& out() const { return text_; }

  // Reads until `done(out())` holds, the output ends or `timeout` seconds
  // passed; returns whether `done` held.
  bool read_until(const std::function<bool(const std::string&)>& done, double timeout);
  // Reads to the end of the output and reaps the program: its exit status,
  // kKilledBy + the signal when a signal ended it, -1 when it did not end
  // within `timeout` seconds.
  int finish(double timeout);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
  bool eof_ = false;
  std::optional<int> status_;
};

struct RunResult {
  int status = -1;  // as Process::finish gives it; -1: killed after the time-out
  std::string out;
  std::string err;  // empty when it went with `out`
};

// Runs `program` with `args` to its end (killed after `timeout` seconds).
// Standard error is captured apart unless `merge_err`.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd = {}, double timeout = 300, bool merge_err = false);
// Runs `command_line` with /bin/sh, standard error with standard output.
RunResult run_shell(const std::string& command_line, const std::filesystem::path& cwd = {},
                    double timeout = 300);

}  // namespace vrdl::testkit

// Running a program from a test: the one way the suites start one. A
// Process runs while the test watches its output (and may signal it); run()
// waits for the end and gives what it wrote.
#pragma once

#include <sys/resource.h>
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
  // Standard output goes to this file instead (out() stays empty).
  std::filesystem::path out_file;
  // Standard output is a pipe whose reader has already closed: a write
  // there fails with EPIPE or raises SIGPIPE (out() stays empty).
  bool out_unread = false;
  bool keep_err = false;  // standard error stays the test's own
  // Set back to their default action in the child (the test's own may
  // ignore them), as a program started from a shell has them.
  std::vector<int> default_signals;
  std::vector<int> ignored_signals;  // ignored in the child
  // Blocked in the child and raised there: the program starts with each
  // one held and pending.
  std::vector<int> held_signals;
  // Every write past this many bytes of a file fails (RLIMIT_FSIZE).
  std::optional<rlim_t> file_size_limit;
};

// A program started for a test: `argv[0]` is its path, or a name looked up
// in PATH when it has no slash. Standard input is empty (/dev/null). Throws std::runtime_error when it cannot
// start. A program still running when the object goes is killed and reaped.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const ProcessOptions& options = {});
  // In `cwd`, standard error to `err_file`, a terminal `columns` wide when > 0.
  Process(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
          const std::filesystem::path& err_file, int columns = 0);
  // Runs `work` in a forked child instead of a program, with the same
  // options; the child ends with the status `work` returns (125 when it
  // throws). For code that must run in a process of its own.
  Process(const std::function<int()>& work, const ProcessOptions& options = {});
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
  void start(const std::function<void()>& body, const ProcessOptions& options, const std::string& what);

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
// Runs `work` in a forked child to its end (killed after `timeout`
// seconds): the status it returned, as Process::finish gives it, and what
// the child wrote to standard output (`out`) and standard error (`err`).
RunResult run_in_child(const std::function<int()>& work, double timeout = 300);

}  // namespace vrdl::testkit

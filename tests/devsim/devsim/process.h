// DevsimProcess: runs the vrdl-devsim program for a test, reads the path it
// serves from its first output line, and ends it (SIGTERM) and reaps it when
// the object goes. Its standard error goes where the test's goes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testkit/process.h"

namespace vrdl::devsim {

class DevsimProcess {
 public:
  // The program built beside the tests.
  static std::string program();

  // Starts `program()` with `args`; throws Error when it cannot start or
  // prints no first line within `start_timeout` seconds.
  explicit DevsimProcess(const std::vector<std::string>& args, double start_timeout = 10);
  ~DevsimProcess();
  DevsimProcess(const DevsimProcess&) = delete;
  DevsimProcess& operator=(const DevsimProcess&) = delete;

  // The pseudo-terminal (or socket) path of the first line.
  const std::string& path() const { return path_; }
  // Waits up to `timeout` seconds for the program to end by itself: its
  // exit status, or none while it runs (then it is still running).
  std::optional<int> wait(double timeout);
  // SIGTERM, then waits for the end: the exit status (testkit::kKilledBy +
  // the signal when a signal ended it).
  int terminate();

 private:
  std::unique_ptr<testkit::Process> process_;
  std::string path_;
};

}  // namespace vrdl::devsim

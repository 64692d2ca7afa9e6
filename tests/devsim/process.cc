#include "devsim/process.h"

#include <fmt/format.h>
#include <signal.h>

#include <stdexcept>

#include "core/error.h"

namespace vrdl::devsim {

std::string DevsimProcess::program() { return std::string(VRDL_DEVSIM_PROGRAM); }

DevsimProcess::DevsimProcess(const std::vector<std::string>& args, double start_timeout) {
  std::vector<std::string> argv{program()};
  argv.insert(argv.end(), args.begin(), args.end());
  testkit::ProcessOptions options;
  options.keep_err = true;
  try {
    process_ = std::make_unique<testkit::Process>(argv, options);
  } catch (const std::runtime_error& e) {
    throw Error(e.what(), "OSError");
  }
  const auto line_end = [](const std::string& out) { return out.find('\n') != std::string::npos; };
  if (!process_->read_until(line_end, start_timeout)) {
    // The output ended (the program is ending) or the time ran out.
    const std::optional<int> ended = wait(5);
    if (!ended) {
      terminate();
      throw Error("vrdl-devsim printed no path in time", "OSError");
    }
    throw Error(fmt::format("vrdl-devsim ended (status {}) before printing its path", *ended), "OSError");
  }
  const std::string& out = process_->out();
  path_ = out.substr(0, out.find('\n'));
}

DevsimProcess::~DevsimProcess() {
  if (process_) terminate();
}

std::optional<int> DevsimProcess::wait(double timeout) {
  const int status = process_->finish(timeout);
  if (status < 0) return std::nullopt;
  return status;
}

int DevsimProcess::terminate() {
  if (const auto ended = wait(0)) return *ended;
  ::kill(process_->pid(), SIGTERM);
  // It ends on SIGTERM at once; the Process kills it when it does not.
  return process_->finish(60);
}

}  // namespace vrdl::devsim

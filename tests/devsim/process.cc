/*
 * Runs the vrdl-devsim program as a child process and controls its life. The constructor starts it
 * with its standard output on a pipe and blocks until the first line, the device path, is complete
 * or the time is up. After that, wait polls for the exit and terminate forces it. Whichever of
 * them reaps the child stores the result in status_, and later calls answer from there, since a
 * reaped pid may belong to another process.
 */
#include "devsim/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "core/error.h"

extern char** environ;

namespace vrdl::devsim {

namespace {
// Follows the shell's convention for death by signal: SIGKILL, which is 9, gives 137.
int decode(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus); }
}  // namespace

std::string DevsimProcess::program() { return std::string(VRDL_DEVSIM_PROGRAM); }

DevsimProcess::DevsimProcess(const std::vector<std::string>& args, double start_timeout) {
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the child, while the copy made by dup2 on its
  // standard output stays open. With the parent's write end closed after the spawn, the child's
  // exit shows as end of file.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw Error("cannot make a pipe for vrdl-devsim", "OSError");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::vector<std::string> argv_text{program()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These point into argv_text, which must not change until the spawn is done.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  out_ = pipe_fds[0];
  // posix_spawn returns its error number, so the message is made from rc and not from errno.
  if (rc != 0) {
    pid_ = -1;
    ::close(out_);
    throw Error(fmt::format("cannot start {}: {}", argv_text[0], std::strerror(rc)), "OSError");
  }

  // The first line, read byte by byte so nothing after it is taken.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(start_timeout);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      // No destructor runs when a constructor throws, so each failure path here has to reap the
      // child and close the pipe itself.
      terminate();
      ::close(out_);
      throw Error("vrdl-devsim printed no path in time", "OSError");
    }
    char c = 0;
    const ssize_t n = ::read(out_, &c, 1);
    if (n <= 0) {
      const int status = terminate();
      ::close(out_);
      throw Error(fmt::format("vrdl-devsim ended (status {}) before printing its path", status), "OSError");
    }
    if (c == '\n') break;
    path_ += c;
  }
}

DevsimProcess::~DevsimProcess() {
  if (pid_ > 0) terminate();
  if (out_ >= 0) ::close(out_);
}

// Gives nullopt while the child still runs at the deadline, or when waitpid fails. The child is
// looked at before the clock, so a timeout of zero still makes one check.
std::optional<int> DevsimProcess::wait(double timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  for (;;) {
    int wstatus = 0;
    const pid_t r = ::waitpid(pid_, &wstatus, WNOHANG);
    if (r == pid_) {
      status_ = decode(wstatus);
      return status_;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Waits without a limit after SIGTERM, so it returns only once the child has ended. An interrupted
// wait is taken up again.
int DevsimProcess::terminate() {
  if (status_) return *status_;
  ::kill(pid_, SIGTERM);
  int wstatus = 0;
  while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
  status_ = decode(wstatus);
  return *status_;
}

}  // namespace vrdl::devsim

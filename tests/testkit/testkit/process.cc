#include "testkit/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "testkit/tempdir.h"

extern char** environ;

namespace vrdl::testkit {

namespace {

using steady = std::chrono::steady_clock;

steady::time_point after(double seconds) {
  return steady::now() + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) throw std::runtime_error("no program to start");
  // Everything the child needs is made before the fork: it only calls
  // what is safe there.
  std::vector<std::string> envs = options.env;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string cwd = options.cwd.string();
  int child_out = -1;
  if (options.columns > 0) {
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = static_cast<unsigned short>(options.columns);
    if (::openpty(&out_, &child_out, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
    ::fcntl(out_, F_SETFD, FD_CLOEXEC);
    ::fcntl(child_out, F_SETFD, FD_CLOEXEC);
  } else {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    out_ = fds[0];
    child_out = fds[1];
  }
  const int err = options.err_file.empty()
                      ? -1
                      : ::open(options.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_ = ::fork();
  if (pid_ == 0) {
    if (options.columns > 0) {
      ::setsid();
      ::ioctl(child_out, TIOCSCTTY, 0);
    }
    ::dup2(in, 0);
    ::dup2(child_out, 1);
    ::dup2(err >= 0 ? err : child_out, 2);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  const int fork_errno = errno;
  ::close(child_out);
  if (err >= 0) ::close(err);
  if (in >= 0) ::close(in);
  if (pid_ < 0) {
    ::close(out_);
    throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(fork_errno));
  }
  ::fcntl(out_, F_SETFL, O_NONBLOCK);
}

Process::~Process() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (out_ >= 0) ::close(out_);
}

bool Process::read_until(const std::function<bool(const std::string&)>& done, double timeout) {
  const auto end = after(timeout);
  while (!done(text_)) {
    if (eof_ || steady::now() >= end) return false;
    pollfd p{out_, POLLIN, 0};
    ::poll(&p, 1, 100);
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n > 0) {
        text_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      // A pseudo-terminal whose other side closed reads EIO.
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) eof_ = true;
      break;
    }
  }
  return true;
}

int Process::finish(double timeout) {
  read_until([](const std::string&) { return false; }, timeout);
  const auto end = after(timeout);
  while (!status_) {
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : kKilledBy + WTERMSIG(st);
      break;
    }
    if (steady::now() >= end) return -1;
    ::usleep(10000);
  }
  return *status_;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd, double timeout, bool merge_err) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  // Standard error apart goes through a file of a folder of the test's
  // own: two pipes read in turn could fill and stall the program.
  std::optional<TempDir> scratch;
  ProcessOptions options;
  options.cwd = cwd;
  if (!merge_err) {
    scratch.emplace();
    options.err_file = *scratch / "err";
  }
  RunResult r;
  {
    Process p(argv, options);
    r.status = p.finish(timeout);
    r.out = p.out();
  }
  if (scratch) r.err = read_text(*scratch / "err");
  return r;
}

RunResult run_shell(const std::string& command_line, const std::filesystem::path& cwd, double timeout) {
  return run_program("/bin/sh", {"-c", command_line}, cwd, timeout, true);
}

}  // namespace vrdl::testkit

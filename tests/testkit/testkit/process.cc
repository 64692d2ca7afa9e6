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
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "testkit/tempdir.h"

extern char** environ;

namespace vrdl::testkit {

namespace {

using steady = std::chrono::steady_clock;

ProcessOptions options_of(const std::filesystem::path& cwd, const std::filesystem::path& err_file,
                          int columns) {
  ProcessOptions o;
  o.cwd = cwd;
  o.err_file = err_file;
  o.columns = columns;
  return o;
}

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
  const bool search = argv[0].find('/') == std::string::npos;
  start(
      [&] {
        if (search)
          ::execvpe(args[0], args.data(), envp.data());
        else
          ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
      },
      options, argv[0]);
}

Process::Process(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                 const std::filesystem::path& err_file, int columns)
    : Process(argv, options_of(cwd, err_file, columns)) {}

Process::Process(const std::function<int()>& work, const ProcessOptions& options) {
  // What the test buffered so far must not go out a second time, from
  // the child's copy of the buffers.
  std::fflush(nullptr);
  start(
      [&] {
        int status = 125;
        try {
          status = work();
        } catch (...) {
        }
        std::fflush(nullptr);
        ::_exit(status);
      },
      options, "a child");
}

void Process::start(const std::function<void()>& body, const ProcessOptions& options,
                    const std::string& what) {
  const std::string cwd = options.cwd.string();
  int child_out = -1;
  if (options.columns > 0) {
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = static_cast<unsigned short>(options.columns);
    if (::openpty(&out_, &child_out, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
    ::fcntl(out_, F_SETFD, FD_CLOEXEC);
    ::fcntl(child_out, F_SETFD, FD_CLOEXEC);
  } else if (!options.out_file.empty()) {
    child_out = ::open(options.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (child_out < 0) throw std::runtime_error("cannot open " + options.out_file.string());
  } else {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    out_ = fds[0];
    child_out = fds[1];
    if (options.out_unread) {
      ::close(out_);
      out_ = -1;
    }
  }
  if (out_ < 0) eof_ = true;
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
    if (!options.keep_err) ::dup2(err >= 0 ? err : child_out, 2);
    for (const int s : options.default_signals) ::signal(s, SIG_DFL);
    for (const int s : options.ignored_signals) ::signal(s, SIG_IGN);
    if (!options.held_signals.empty()) {
      sigset_t held;
      ::sigemptyset(&held);
      for (const int s : options.held_signals) ::sigaddset(&held, s);
      ::sigprocmask(SIG_BLOCK, &held, nullptr);
      for (const int s : options.held_signals) ::raise(s);
    }
    if (options.file_size_limit) {
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    body();
    ::_exit(127);
  }
  const int fork_errno = errno;
  ::close(child_out);
  if (err >= 0) ::close(err);
  if (in >= 0) ::close(in);
  if (pid_ < 0) {
    if (out_ >= 0) ::close(out_);
    throw std::runtime_error("cannot start " + what + ": " + std::strerror(fork_errno));
  }
  if (out_ >= 0) ::fcntl(out_, F_SETFL, O_NONBLOCK);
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

namespace {

// Runs what `start` starts to its end. Standard error apart goes through a
// file of a folder of the test's own: two pipes read in turn could fill and
// stall the program.
RunResult run_to_end(const std::function<std::unique_ptr<Process>(const ProcessOptions&)>& start,
                     const std::filesystem::path& cwd, double timeout, bool merge_err) {
  std::optional<TempDir> scratch;
  ProcessOptions options;
  options.cwd = cwd;
  if (!merge_err) {
    scratch.emplace();
    options.err_file = *scratch / "err";
  }
  RunResult r;
  {
    const std::unique_ptr<Process> p = start(options);
    r.status = p->finish(timeout);
    r.out = p->out();
  }
  if (scratch) r.err = read_text(*scratch / "err");
  return r;
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd, double timeout, bool merge_err) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_to_end([&](const ProcessOptions& o) { return std::make_unique<Process>(argv, o); }, cwd, timeout,
                    merge_err);
}

RunResult run_in_child(const std::function<int()>& work, double timeout) {
  return run_to_end([&](const ProcessOptions& o) { return std::make_unique<Process>(work, o); }, {}, timeout,
                    false);
}

RunResult run_shell(const std::string& command_line, const std::filesystem::path& cwd, double timeout) {
  return run_program("/bin/sh", {"-c", command_line}, cwd, timeout, true);
}

}  // namespace vrdl::testkit

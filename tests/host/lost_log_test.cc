// A log file that cannot be written while the run goes on (here a file-size
// limit that the log reaches at once): the job still goes to its end, and
// the run then says which log lost records and why, never ending 0.
// (A limit on the whole vrdl program would stop its package's temporary
// files as well: the job's success is shown in process.)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "core/console.h"
#include "host/closing.h"
#include "logger/logger.h"
#include "package_fixture.h"
#include "testkit/bytes.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;
using hosttest::bin;

constexpr rlim_t kFileLimit = 64;  // bytes: less than one record

struct Ending {
  int status = -1;
  std::string out, err;
};

// Runs vrdl in `cwd` under the file-size limit, with SIGXFSZ ignored (as a
// shell's `trap '' XFSZ` leaves it), so that a write past the limit fails
// with its reason instead of ending the process.
Ending run_limited(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> text{bin("vrdl")};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Pipes, not files: the limit holds for every file the program writes.
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{kFileLimit, kFileLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Ending e;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&e.out, &e.err};
  int open_ends = 2;
  while (open_ends > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        texts[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_ends;
      }
    }
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  e.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return e;
}

std::string last_line(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const auto at = t.rfind('\n');
  return at == std::string::npos ? t : t.substr(at + 1);
}

class LostLogTest : public hosttest::PackageFolderTest {};

// The job's log reaches the limit at its first record; the job goes on and
// succeeds (or fails) all the same. In process: the limit is this process's
// for the job's time only.
TEST_F(LostLogTest, AJobWhoseLogLostRecordsDoesNotEndZero) {
  const fs::path log = dir_ / "run.log";
  const std::string lost = "the log file " + log.string() + " could not be written: File too large";
  struct Case {
    const char* what;
    int job_code;
    int status;
    std::string last;  // the console's last line
  };
  const std::vector<Case> cases = {
      {"a job that succeeded", 0, 2, "check-size FAILED: " + lost + " (code 2)"},
      {"a job that failed", 4, 4, "check-size FAILED: the job's own reason (code 4)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(log);
    ScopedConsoleCapture console;
    bool went_on = false;
    const int status = run_and_close("check-size", [&] {
      Logger records(log.string());
      const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
      rlimit before{};
      ::getrlimit(RLIMIT_FSIZE, &before);
      const rlimit limit{kFileLimit, before.rlim_max};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      records.info(std::string(2 * kFileLimit, 'x'));
      records.info("a second record, never written");
      ::setrlimit(RLIMIT_FSIZE, &before);
      ::signal(SIGXFSZ, old_handler);
      went_on = true;
      return c.job_code != 0 ? RunOutcome::failure_told(c.job_code, "the job's own reason")
                             : RunOutcome::success();
    });
    EXPECT_TRUE(went_on);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(last_line(console.text()), c.last) << console.text();
    EXPECT_LE(fs::file_size(log), kFileLimit);
  }
  // The next run starts with no lost log.
  ScopedConsoleCapture console;
  EXPECT_EQ(run_and_close("check-size", [] { return RunOutcome::success(); }), 0);
  EXPECT_EQ(console.text(), "");
}

// A job that fails as well keeps its own closing line last, with its code;
// the lost log is told on standard error.
TEST_F(LostLogTest, AFailedJobKeepsItsClosingLineAndTellsOfTheLog) {
  const fs::path log = dir_ / "run.log";
  const Ending e = run_limited({"check-size", (dir_ / "absent.pkg").string(), "--log", log.string()}, dir_.path());
  EXPECT_EQ(e.status, 2) << e.out << e.err;
  EXPECT_EQ(last_line(e.out), "check-size FAILED: OPERATION FAIL (code 2)") << e.out;
  EXPECT_NE(e.err.find("vrdl: the log file " + log.string() + " could not be written: File too large\n"),
            std::string::npos)
      << e.err;
}

}  // namespace
}  // namespace vrdl

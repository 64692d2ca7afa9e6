// What a test asks of the child it starts: where its output goes, the
// signals it starts with, the file-size limit, and a function run in a
// child of its own.
#include "testkit/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "testkit/bytes.h"
#include "testkit/tempdir.h"

namespace vrdl::testkit {
namespace {

// The test's own disposition of `sig` for the scope.
class Disposition {
 public:
  Disposition(int sig, sighandler_t handler) : sig_(sig), old_(::signal(sig, handler)) {}
  ~Disposition() { ::signal(sig_, old_); }
  Disposition(const Disposition&) = delete;
  Disposition& operator=(const Disposition&) = delete;

 private:
  int sig_;
  sighandler_t old_;
};

// A shell that writes to a pipe without a reader: with SIGPIPE set back to
// its default it ends by that signal, though the test ignores it; else the
// write fails and the shell goes on to its end.
TEST(Process, AnUnreadOutputEndsTheProgramBySigpipeOnlyWhenItIsSetBackToDefault) {
  Disposition ignored(SIGPIPE, SIG_IGN);
  for (const bool set_back : {true, false}) {
    SCOPED_TRACE(set_back ? "set back" : "inherited");
    ProcessOptions options;
    options.out_unread = true;
    if (set_back) options.default_signals = {SIGPIPE};
    TempDir dir;
    options.err_file = dir / "err";
    Process p({"/bin/sh", "-c", "echo lost; exit 7"}, options);
    EXPECT_EQ(p.finish(300), set_back ? kKilledBy + SIGPIPE : 7) << read_text(dir / "err");
    EXPECT_EQ(p.out(), "");
  }
}

// Under the limit a write past it fails: with SIGXFSZ ignored the program
// sees the failure and ends by itself; else the signal ends it. The file
// holds the bytes up to the limit.
TEST(Process, AFileSizeLimitStopsTheWritesPastIt) {
  for (const bool ignore : {true, false}) {
    SCOPED_TRACE(ignore ? "ignored" : "default");
    TempDir dir;
    ProcessOptions options;
    options.cwd = dir.path();
    options.file_size_limit = 1000;
    if (ignore) options.ignored_signals = {SIGXFSZ};
    Process p({"dd", "if=/dev/zero", "of=big", "bs=700", "count=2"}, options);
    const int status = p.finish(300);
    if (ignore) {
      EXPECT_NE(status, 0) << p.out();
      EXPECT_LT(status, kKilledBy) << p.out();
    } else {
      EXPECT_EQ(status, kKilledBy + SIGXFSZ) << p.out();
    }
    EXPECT_EQ(std::filesystem::file_size(dir / "big"), 1000u);
  }
}

// The program starts with SIGINT blocked and one waiting.
TEST(Process, HeldSignalsAreBlockedAndPendingWhenTheProgramStarts) {
  ProcessOptions options;
  options.held_signals = {SIGINT};
  Process p({"grep", "-E", "^(SigBlk|SigPnd|ShdPnd):", "/proc/self/status"}, options);
  ASSERT_EQ(p.finish(300), 0) << p.out();
  const std::string bit = "0000000000000002\n";  // SIGINT's bit
  EXPECT_NE(p.out().find("SigBlk:\t" + bit), std::string::npos) << p.out();
  EXPECT_TRUE(p.out().find("SigPnd:\t" + bit) != std::string::npos ||
              p.out().find("ShdPnd:\t" + bit) != std::string::npos)
      << p.out();
}

TEST(Process, OutputToAFileLeavesNothingToRead) {
  TempDir dir;
  ProcessOptions options;
  options.out_file = dir / "out.txt";
  Process p({"/bin/sh", "-c", "echo kept; echo also >&2"}, options);
  EXPECT_EQ(p.finish(300), 0);
  EXPECT_EQ(p.out(), "");
  EXPECT_EQ(read_text(dir / "out.txt"), "kept\nalso\n");
}

// A function in a child: its status, its standard output and error apart,
// and nothing of what the test had buffered before.
TEST(RunInChild, GivesTheStatusTheFunctionReturnedAndWhatTheChildWrote) {
  std::printf("buffered by the test, ");
  const RunResult r = run_in_child([] {
    std::printf("out");
    std::fprintf(stderr, "err");
    return 3;
  });
  std::printf("\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
  EXPECT_EQ(run_in_child([]() -> int { throw std::runtime_error("in the child"); }).status, 125);
  EXPECT_EQ(run_in_child([] {
              ::raise(SIGKILL);
              return 0;
            }).status,
            kKilledBy + SIGKILL);
}

}  // namespace
}  // namespace vrdl::testkit

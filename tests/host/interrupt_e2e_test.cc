// The vrdl program as an operator meets it on a terminal and under Ctrl-C: an
// interrupt in the middle of a paced upgrade (the run stops, says so, and
// leaves the device as the finished commands left it), of a download and of
// both soaks, the progress bar in a 40-column pseudo-terminal, the file
// writers (ota, recover, vrdl-pack build and extract) interrupted in the middle of
// writing their output, and a device that stops reading.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "devsim/process.h"
#include "package_fixture.h"
#include "writer_inputs.h"
#include "logger/logger.h"
#include "ota_package.h"
#include "packkit/packkit.h"
#include "testkit/bytes.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "testpkg/config_items.h"
#include "testpkg/testpkg.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;
using testpkg::PackageParts;
using steady = std::chrono::steady_clock;

using hosttest::bin;
using hosttest::kChip;
using hosttest::kRom;

// A program started for a test, its standard output read through a pipe or
// a pseudo-terminal (its controlling terminal).
using Program = testkit::Process;
using testkit::kKilledBy;

// The lines of `text` (a pseudo-terminal's "\r\n" taken as one end).
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

class InterruptE2E : public hosttest::PackageFolderTest {
 protected:
  std::vector<std::string> device_args(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--chip-type", kChip, "--rom-version", kRom, "--dump", dump_path()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  std::vector<std::string> upgrade_args(const fs::path& pkg, const std::string& port) {
    return {bin("vrdl"), "upgrade", pkg.string(), "--port", port, "--script-lib", bin("libTomewell.so")};
  }

  std::string err_text() const { return testkit::read_text(dir_ / "err.txt"); }

};

TEST_F(InterruptE2E, ASignalInAPacedUpgradeStopsItAtACommandAndSaysSo) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    // A paced line with a large system image: its storage write takes about
    // 6 s, so that the signal lands in the middle of it. The rate keeps each
    // packet's line time (at most about 1 KiB: 90 ms) a tenth of the link's
    // 1 s acknowledgement wait, which starts as soon as the host's write
    // returns, so that a busy machine's slower pacing still meets it.
    const fs::path pkg = build([](PackageParts& p) {
      p.inner_file(testpkg::kAppName, testkit::pattern(64 << 10, 1));
      p.inner_file(testpkg::kProductScriptName,
                   to_bytes(std::string("baudrate=115200\n") + testpkg::kProductScript));
    });
    fs::remove(dump_path());
    devsim::DevsimProcess device(device_args({"--pace"}));
    Program vrdl(upgrade_args(pkg, device.path()), dir_.path(), dir_ / "err.txt");
    ASSERT_TRUE(vrdl.read_until([](const std::string& out) { return out.find("write storage 1000") != std::string::npos; },
                                60))
        << vrdl.out() << err_text();
    ::kill(vrdl.pid(), sig);
    // Ended by its own exit road: 130, not the signal's default death nor an
    // abort for a thread that was left running.
    EXPECT_EQ(vrdl.finish(30), 130) << vrdl.out() << err_text();
    const std::vector<std::string> lines = lines_of(vrdl.out());
    ASSERT_GE(lines.size(), 2u) << vrdl.out();
    // The hint first: the closing line stays last, for a script that reads it.
    EXPECT_EQ(lines[lines.size() - 2], "the device may still be in download mode: reset it before the next run")
        << vrdl.out();
    EXPECT_EQ(lines.back(), "upgrade INTERRUPTED (code 130)") << vrdl.out();
    EXPECT_EQ(vrdl.out().find("FAILED"), std::string::npos) << vrdl.out();
    EXPECT_EQ(vrdl.out().find("FW upgrade fail"), std::string::npos) << vrdl.out();
    EXPECT_EQ(vrdl.out().find("progress: 100%"), std::string::npos) << vrdl.out();

    // The device holds what the finished packets wrote, in order: every
    // storage write before the one interrupted is whole, that one holds a
    // beginning of its data, and no later one was started.
    device.terminate();
    const Bytes dump = testkit::read_bytes(dump_path());
    bool stopped = false;
    int whole = 0;
    for (const CmdLine& line : translated(pkg)) {
      if (std::get<std::string>(line[0]) != "swrite") continue;
      const auto start = static_cast<std::size_t>(std::stoull(std::get<std::string>(line[1]), nullptr, 0));
      const Bytes& data = std::get<Bytes>(line[3]);
      ASSERT_LE(start + data.size(), dump.size());
      const auto at = dump.begin() + static_cast<std::ptrdiff_t>(start);
      const auto [d, s] = std::mismatch(data.begin(), data.end(), at);
      const std::size_t same = static_cast<std::size_t>(d - data.begin());
      if (stopped) {
        EXPECT_LT(same, 64u) << "a storage write after the interrupted one was started, at " << start;
      } else if (same == data.size()) {
        ++whole;
      } else {
        stopped = true;
      }
    }
    EXPECT_TRUE(stopped) << "every storage write ended: the run was not stopped";
    EXPECT_GE(whole, 1) << "the write before the signal is not whole";
  }
}

TEST_F(InterruptE2E, TheBarFitsAFortyColumnTerminal) {
  const fs::path pkg = build();
  devsim::DevsimProcess device(device_args({"--exit-after-disconnect"}));
  Program vrdl(upgrade_args(pkg, device.path()), dir_.path(), dir_ / "err.txt", 40);
  ASSERT_EQ(vrdl.finish(60), 0) << vrdl.out() << err_text();
  // Every drawn bar stays within 39 columns, so that none wraps and each
  // redraw ("\r\033[K") replaces the one before; the bar carries its status
  // text where it fits. (The operator messages between the bars are lines of
  // their own, which the terminal may wrap as it likes.)
  int bars = 0;
  bool status_shown = false;
  for (const std::string& line : lines_of(vrdl.out())) {
    std::size_t from = 0;
    for (;;) {
      const std::size_t cr = line.find('\r', from);
      std::string drawn = line.substr(from, cr == std::string::npos ? std::string::npos : cr - from);
      if (drawn.rfind("\033[K", 0) == 0) drawn.erase(0, 3);
      if (drawn.rfind("[", 0) == 0 && drawn.find("%") != std::string::npos) {
        ++bars;
        EXPECT_LE(drawn.size(), 39u) << "\"" << drawn << "\"";
        if (drawn.find("  DOWNLOAD") != std::string::npos) status_shown = true;
      }
      if (cr == std::string::npos) break;
      from = cr + 1;
    }
  }
  EXPECT_GT(bars, 3) << vrdl.out();
  EXPECT_TRUE(status_shown) << vrdl.out();
  EXPECT_NE(vrdl.out().find("100%"), std::string::npos) << vrdl.out();
}

using testkit::names_in;

TEST_F(InterruptE2E, FileWritersInterruptedMidWriteLeaveAWholeOutputAndNoTemporaryFile) {
  const fs::path package = hosttest::make_writer_inputs(dir_.path(), 8 << 20, 8 << 20);

  struct Job {
    const char* name;
    std::function<std::vector<std::string>(const fs::path& out)> argv;
    const char* sub;  // its closing line's subcommand; none: the signal's own end once the output is in place
  };
  const std::vector<Job> jobs = {
      {"ota", [&](const fs::path& out) { return std::vector<std::string>{bin("vrdl"), "ota", package.string(), out.string()}; },
       "ota"},
      {"recover",
       [&](const fs::path& out) {
         return std::vector<std::string>{bin("vrdl"), "recover", package.string(), (dir_ / "image.bin").string(),
                                         out.string(), "--script-lib", packkit::tomewell_path()};
       },
       "recover"},
      {"vrdl-pack build",
       [&](const fs::path& out) {
         return std::vector<std::string>{bin("vrdl-pack"), "build", (dir_ / "src" / "manifest.json").string(),
                                         out.string()};
       },
       nullptr},
      {"vrdl-pack extract",
       [&](const fs::path& out) {
         return std::vector<std::string>{bin("vrdl-pack"), "extract", package.string(), otatest::kUpgradeFile,
                                         out.string()};
       },
       nullptr},
  };
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.name);
    const fs::path folder = dir_ / (std::string("out-") + job.name);
    fs::create_directories(folder);
    Program reference(job.argv(folder / "reference"), dir_.path(), dir_ / "err.txt");
    ASSERT_EQ(reference.finish(60), 0) << reference.out() << err_text();
    const Bytes whole = testkit::read_bytes(folder / "reference");
    const fs::path output = folder / "out.bin";

    // The signal goes out as soon as the temporary file appears by its name:
    // the program is then writing its output, or (a file made without a
    // name) about to put it in place. A program that was quicker than the
    // signal is tried again.
    bool landed = false;
    for (int attempt = 0; attempt < 10 && !landed; ++attempt) {
      testkit::write_bytes(output, to_bytes("the output of an earlier run"));
      const std::set<std::string> before = names_in(folder);
      const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
      Program p(job.argv(output), dir_.path(), dir_ / "err.txt");
      bool sent = false;
      for (int waited = 0; waited < 60000 && !sent; waited += 5) {
        pollfd pf{watch, POLLIN, 0};
        if (::poll(&pf, 1, 5) <= 0) continue;
        alignas(inotify_event) char buf[4096];
        const ssize_t n = ::read(watch, buf, sizeof buf);
        for (ssize_t at = 0; at < n;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
          if (ev->len > 0 && std::string(ev->name).rfind("out.bin.tmp-", 0) == 0) {
            ::kill(p.pid(), SIGINT);
            sent = true;
            break;
          }
          at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
      }
      ::close(watch);
      ASSERT_TRUE(sent) << "no temporary file appeared";
      const int status = p.finish(60);
      // Whatever moment the signal met: the output is whole, and nothing
      // else is left in its folder.
      // (A package records when it was built: there only its size is compared.)
      if (job.sub)
        EXPECT_EQ(testkit::read_bytes(output), whole);
      else
        EXPECT_EQ(fs::file_size(output), whole.size());
      for (const std::string& name : names_in(folder)) EXPECT_TRUE(before.count(name)) << "left behind: " << name;
      if (status == 0) continue;  // done before the signal came
      landed = true;
      if (job.sub) {
        EXPECT_EQ(status, 130) << p.out() << err_text();
        const auto lines = lines_of(p.out());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), std::string(job.sub) + " INTERRUPTED: " + output.string() + " was written whole (code 130)")
            << p.out();
      } else {
        EXPECT_EQ(status, kKilledBy + SIGINT) << p.out() << err_text();
      }
    }
    EXPECT_TRUE(landed) << "the signal never met the program at work";
  }
}

// A run on a device stopped by each of the three signals while it works: it
// ends by its own exit road (130, not the signal's death nor an abort for a
// thread left running, so the port was closed and its receive thread
// joined), its last lines say so, and the work did not run to its end.
TEST_F(InterruptE2E, ASignalStopsADownloadAndBothSoaksAtWork) {
  testkit::write_bytes(dir_ / "image.bin", testkit::pattern(128 << 10));
  testkit::write_text(dir_ / "image.vrdl", "sinit\nswrite 0 0 image.bin\nverify_fw\ndisconnect\n");
  const std::string hint = "the device may still be in download mode: reset it before the next run";
  struct Job {
    const char* name;
    std::vector<std::string> device;
    std::vector<std::string> argv;  // the port follows
    const char* at_work;            // output that shows the run in the middle of its work
    std::vector<std::string> last_lines;
    const char* never;  // output of a run that went on to its end (none: it has no such)
  };
  const std::vector<Job> jobs = {
      {"download", {"--pace"}, {bin("vrdl"), "download", "image.vrdl"}, "write storage 0",
       {hint, "download INTERRUPTED (code 130)"}, "DOWNLOAD FINISH!"},
      {"soak link", {"--time-scale", "0.01"}, {bin("vrdl"), "soak", "link", "--cycles", "100000"}, "Test start:",
       {"soak link INTERRUPTED (code 130)"}, nullptr},
      {"soak session", {"--pace"}, {bin("vrdl"), "soak", "session", "--output", dir_.path().string()},
       "Save 65536 bytes memory data", {"soak session INTERRUPTED (code 130)"}, "/99.bin"},
  };
  for (const Job& job : jobs) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(job.name) + ", " + strsignal(sig));
      devsim::DevsimProcess device(job.device);
      std::vector<std::string> argv = job.argv;
      argv.insert(argv.end(), {"--port", device.path()});
      Program vrdl(argv, dir_.path(), dir_ / "err.txt");
      ASSERT_TRUE(vrdl.read_until([&](const std::string& out) { return out.find(job.at_work) != std::string::npos; },
                                  60))
          << vrdl.out() << err_text();
      ::kill(vrdl.pid(), sig);
      EXPECT_EQ(vrdl.finish(30), 130) << vrdl.out() << err_text();
      const std::vector<std::string> lines = lines_of(vrdl.out());
      ASSERT_GE(lines.size(), job.last_lines.size()) << vrdl.out();
      EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(job.last_lines.size()), lines.end()),
                job.last_lines)
          << vrdl.out();
      EXPECT_EQ(vrdl.out().find("FAILED"), std::string::npos) << vrdl.out();
      if (job.never) {
        EXPECT_EQ(vrdl.out().find(job.never), std::string::npos) << vrdl.out();
      }
    }
  }
}

// The line of a device that has stopped reading: a pseudo-terminal whose
// device side is held and never read. fill() fills the line's buffer (the
// host's open discards what was there before), so that the host's next
// write finds no room.
class StalledLine {
 public:
  StalledLine() {
    char name[256];
    if (::openpty(&device_, &host_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    path_ = name;
    for (int fd : {device_, host_}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    termios t{};
    ::tcgetattr(host_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(host_, TCSANOW, &t);
  }
  ~StalledLine() {
    ::close(device_);
    ::close(host_);
  }
  StalledLine(const StalledLine&) = delete;
  StalledLine& operator=(const StalledLine&) = delete;

  const std::string& path() const { return path_; }
  void fill() {
    ::fcntl(host_, F_SETFL, O_NONBLOCK);
    const std::vector<char> block(512, 'x');
    // The terminal moves what it holds on to the device side's own buffer
    // in the background, which makes room again for a while: full is when
    // a few pauses in a row made none.
    for (int without_room = 0; without_room < 3;) {
      bool took = false;
      for (std::size_t size : {block.size(), std::size_t{1}}) {
        while (::write(host_, block.data(), size) > 0) took = true;
      }
      without_room = took ? 0 : without_room + 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  int device_ = -1;  // held, never read
  int host_ = -1;    // the side the host opens, by its path
  std::string path_;
};

// A device that stops taking bytes does not hang the run. The write that
// finds no room fails within its line time and a margin, as the port's
// disconnect; an interrupt while that write waits ends it and the run.
TEST_F(InterruptE2E, ADeviceThatStopsReadingEndsTheRunAsADisconnectOrAtTheInterrupt) {
  testkit::write_text(dir_ / "demo.vrdl", "sinit\n");
  const std::string hint = "the device may still be in download mode: reset it before the next run";
  struct Job {
    const char* name;
    std::vector<std::string> argv;  // the port follows
    int failed_code;
    std::string failed_line;  // the last line of the run that failed
    std::vector<std::string> interrupted_lines;
  };
  const std::vector<Job> jobs = {
      {"download", {bin("vrdl"), "download", "demo.vrdl"}, 7, "download FAILED: COM PORT DISCONNECT (code 7)",
       {hint, "download INTERRUPTED (code 130)"}},
      {"soak link", {bin("vrdl"), "soak", "link"}, 7, "soak link FAILED: COM PORT DISCONNECT (code 7)",
       {"soak link INTERRUPTED (code 130)"}},
      {"soak session", {bin("vrdl"), "soak", "session", "--output", dir_.path().string()}, 7,
       "soak session FAILED: COM PORT DISCONNECT (code 7)", {"soak session INTERRUPTED (code 130)"}},
  };
  for (const Job& job : jobs) {
    // An interrupt that comes before the host has met the full line ends the
    // run all the same, but shows nothing of a write it stopped: on a busy
    // machine the host may take longer than the pause to get there, so an
    // interrupted run may be tried again, up to three times, until one
    // interrupt meets the waiting write. Each try must end at the interrupt.
    bool write_stopped = false;
    for (int round = 0; round < 4 && !write_stopped; ++round) {
      const bool interrupt = round > 0;
      SCOPED_TRACE(std::string(job.name) + (interrupt ? ", interrupted" : ""));
      StalledLine line;
      std::vector<std::string> argv = job.argv;
      argv.insert(argv.end(), {"--port", line.path()});
      Program vrdl(argv, dir_.path(), dir_ / "err.txt");
      ASSERT_TRUE(vrdl.read_until(
          [](const std::string& out) { return out.find("PLEASE REBOOT DEVICE") != std::string::npos; }, 30))
          << vrdl.out() << err_text();
      line.fill();
      if (!interrupt) {
        // The connect wait is 60 s: the run ends before it whatever the writes do.
        const int status = vrdl.finish(65);
        ASSERT_NE(status, -1) << "still running: " << vrdl.out();
        EXPECT_EQ(status, job.failed_code) << vrdl.out() << err_text();
        const std::vector<std::string> lines = lines_of(vrdl.out());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), job.failed_line) << vrdl.out();
        EXPECT_NE(err_text().find("Serial write Write timeout on serial port " + line.path()), std::string::npos)
            << err_text();
        continue;
      }
      // Long enough for the host's next write to meet the full line, well
      // within the time that write may wait by itself.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ::kill(vrdl.pid(), SIGINT);
      EXPECT_EQ(vrdl.finish(30), 130) << vrdl.out() << err_text();
      const std::vector<std::string> lines = lines_of(vrdl.out());
      ASSERT_GE(lines.size(), job.interrupted_lines.size()) << vrdl.out();
      EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(job.interrupted_lines.size()),
                                         lines.end()),
                job.interrupted_lines)
          << vrdl.out();
      write_stopped =
          err_text().find("Serial write Write stopped on serial port " + line.path()) != std::string::npos;
    }
    EXPECT_TRUE(write_stopped) << job.name << ": no interrupt met the waiting write: " << err_text();
  }
}

}  // namespace
}  // namespace vrdl

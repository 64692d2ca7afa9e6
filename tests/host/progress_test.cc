// The host's progress display: on a terminal the bar stays on the last line
// below the console lines; elsewhere each new value is one plain line.
#include "host/progress.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <vector>

#include "core/console.h"

namespace vrdl {
namespace {

// Collects what is readable and stops at the first read that gives no bytes: end of file once the
// writers are closed, or an error such as EAGAIN on a non-blocking descriptor. A blocking
// descriptor with a writer still open would hang here.
std::string drain(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// The display is told that it has a terminal but writes to a pipe, so the test can compare the
// exact bytes. A pipe has no window size, which is why the bars are expected at full length.
TEST(ProgressDisplay, BarKeepsBelowTheConsoleLinesOnATerminal) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  {
    // The display lives in an inner scope so that it is gone before the write end is closed: the
    // newline expected after the last bar is written as the display ends.
    ProgressDisplay display(true, fds[1]);
    console_print("DOWNLOAD START!");  // no bar yet: the line as it is
    display.progress(0);
    display.progress(0);  // the same value: nothing drawn again
    console_print("Init Storage 0.");
    display.progress(50);
    display.progress(100);
  }
  ::close(fds[1]);
  const std::string clear = "\r\033[K";
  // A redraw is the clear sequence and then the bar. A console line with a bar on screen costs two
  // clears: one wipes the bar, the text and its newline follow, then the bar is drawn again below.
  // The second progress(0) leaves no trace here.
  const std::string want = "DOWNLOAD START!\n" + clear + ProgressDisplay::bar(0) + clear + "Init Storage 0.\n" +
                           clear + ProgressDisplay::bar(0) + clear + ProgressDisplay::bar(50) + clear +
                           ProgressDisplay::bar(100) + "\n";
  EXPECT_EQ(drain(fds[0]), want);
  ::close(fds[0]);
  // The bar has 40 cells, so 50% fills 20 of them.
  EXPECT_EQ(ProgressDisplay::bar(50), "[####################....................]  50%");
  // Values above 100 are drawn as 100.
  EXPECT_EQ(ProgressDisplay::bar(140), ProgressDisplay::bar(100));
}

// Without a terminal the lines go through the console, where the capture sees them. Five values
// give four lines because the second 0 repeats the one before.
TEST(ProgressDisplay, PlainLinesElsewhere) {
  ScopedConsoleCapture console;
  {
    ProgressDisplay display(false);
    for (int p : {0, 0, 33, 66, 100}) display.progress(p);
  }
  EXPECT_EQ(console.text(), "progress: 0%\nprogress: 33%\nprogress: 66%\nprogress: 100%\n");
}

// After finish() the display must stay quiet in both modes, so a late progress value can't make a
// failed download look complete.
TEST(ProgressDisplay, AFinishedDisplayKeepsItsBarAndEndsWithTheGivenLine) {
  const std::string last = "download FAILED: OPERATION FAIL (code 2)";
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  {
    ProgressDisplay display(true, fds[1]);
    display.progress(0);
    display.progress(50);
    display.finish(last);
    display.progress(100);  // too late: the bar is not drawn full
    console_print("Close vrdl device!");  // and not drawn again below this
  }
  ::close(fds[1]);
  const std::string clear = "\r\033[K";
  // finish() ends the bar's line at 50%, then writes the given text on a line of its own. The
  // console line after it comes without a clear sequence, and the end of the display adds no
  // second newline.
  EXPECT_EQ(drain(fds[0]), clear + ProgressDisplay::bar(0) + clear + ProgressDisplay::bar(50) + "\n" + last + "\n" +
                               "Close vrdl device!\n");
  ::close(fds[0]);

  // The same calls without a terminal: the value 100 after finish() must give no line.
  ScopedConsoleCapture console;
  {
    ProgressDisplay display(false);
    display.progress(0);
    display.progress(50);
    display.finish(last);
    display.progress(100);
  }
  EXPECT_EQ(console.text(), "progress: 0%\nprogress: 50%\n" + last + "\n");
}

}  // namespace
}  // namespace vrdl

namespace vrdl {
namespace {

// A status text stands two spaces behind the bar and is kept across redraws, while a message
// becomes a lasting line above the bar.
TEST(ProgressDisplay, StatusRidesOnTheBarAndMessagesGoAbove) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  {
    ProgressDisplay display(true, fds[1]);
    display.progress(10);
    display.status("DOWNLOAD START!");
    display.status("DOWNLOAD START!.");  // the dots grow in place
    display.status("DOWNLOAD START!.");  // the same text: nothing drawn
    display.message("[0]: FW upgrade fail: OPERATION FAIL");
  }
  ::close(fds[1]);
  const std::string clear = "\r\033[K";
  const std::string bar = ProgressDisplay::bar(10);
  // Four draws of the bar are expected for five calls: one for the progress value, one for each of
  // the two different status texts, none for the repeated text, and one below the message, still
  // with the last status behind it.
  const std::string want = clear + bar + clear + bar + "  DOWNLOAD START!" + clear + bar + "  DOWNLOAD START!." +
                           clear + "[0]: FW upgrade fail: OPERATION FAIL\n" + clear + bar + "  DOWNLOAD START!.\n";
  EXPECT_EQ(drain(fds[0]), want);
  ::close(fds[0]);
}

TEST(ProgressDisplay, AStatusTextOnTheBarsLineIsDrawnPrintable) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  {
    ProgressDisplay display(true, fds[1]);
    display.progress(10);
    display.status("PLEASE\x1b[2J REBOOT\x07\x9b" "0m DEVICE");
  }
  ::close(fds[1]);
  const std::string clear = "\r\033[K";
  const std::string bar = ProgressDisplay::bar(10);
  EXPECT_EQ(drain(fds[0]), clear + bar + clear + bar + R"(  PLEASE\x1b[2J REBOOT\x07\x9b0m DEVICE)" "\n");
  ::close(fds[0]);
}

// A status that differs from the last one just by its trailing dots gives no new line, even with a
// progress line in between. The comparison is with the last text, not with all earlier ones, so
// "PLEASE REBOOT DEVICE" is printed again after "DOWNLOAD START!".
TEST(ProgressDisplay, StatusLinesElsewhereDropDottedRepeats) {
  ScopedConsoleCapture console;
  {
    ProgressDisplay display(false);
    display.status("INITIAL...");
    display.status("PLEASE REBOOT DEVICE");
    display.progress(0);
    display.status("PLEASE REBOOT DEVICE.");
    display.status("PLEASE REBOOT DEVICE..");
    display.status("DOWNLOAD START!");
    display.status("PLEASE REBOOT DEVICE");  // a new text again
    display.message("[1]: FW upgrade fail: FW INCOMPATIBLE");
  }
  EXPECT_EQ(console.text(),
            "INITIAL...\nPLEASE REBOOT DEVICE\nprogress: 0%\nDOWNLOAD START!\nPLEASE REBOOT DEVICE\n"
            "[1]: FW upgrade fail: FW INCOMPATIBLE\n");
}

// The bar goes to a pipe and standard error to a pseudo-terminal, so the two streams can be
// checked apart although a real terminal would show them mixed.
TEST(ProgressDisplay, LogRecordsOnATerminalsStandardErrorLeaveTheBarWhole) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  // Text still buffered for the old standard error must leave before the descriptor is replaced.
  std::fflush(stderr);
  // This copy is the way back to the real standard error. The assertions come after it is
  // restored, so that their output does not land in the pseudo-terminal.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(slave, STDERR_FILENO);  // standard error is a terminal now
  {
    ProgressDisplay display(true, fds[1]);
    display.progress(20);
    std::fprintf(stderr, "(12:00:00) a log record\n");
    display.progress(30);
  }
  // Flushed while the descriptor still leads to the pseudo-terminal, otherwise a buffered record
  // would go to the restored standard error.
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(fds[1]);
  const std::string clear = "\r\033[K";
  // The bar's line is cleared before the record and drawn again after it.
  EXPECT_EQ(drain(fds[0]), clear + ProgressDisplay::bar(20) + clear + clear + ProgressDisplay::bar(20) + clear +
                               ProgressDisplay::bar(30) + "\n");
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  // The slave side is still open, so the non-blocking flag is what ends this read. Searching for
  // the text leaves the terminal's own newline translation out of the comparison.
  EXPECT_NE(drain(master).find("(12:00:00) a log record"), std::string::npos);
  ::close(fds[0]);
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace vrdl

namespace vrdl {
namespace {

// The line stays at least one column short of the width. Brackets and percentage take 7
// characters, so 40 columns leave 39 - 7 = 32 cells. With the 15-character status and its two
// spaces, 39 - 7 - 17 = 15 cells remain, of which 50% fills 7. At 30 columns the bar stops
// shrinking at 10 cells and the status gets 29 - 17 - 2 = 10 characters.
TEST(ProgressDisplay, TheBarsLineFitsTheTerminalShorteningTheBarFirst) {
  struct Case {
    int columns;
    const char* status;
    const char* want;
  };
  const std::vector<Case> cases = {
      {0, "DOWNLOAD START!", "[####################....................]  50%  DOWNLOAD START!"},  // width unknown
      {80, "DOWNLOAD START!", "[####################....................]  50%  DOWNLOAD START!"},
      {48, "", "[####################....................]  50%"},
      {40, "", "[################................]  50%"},
      {40, "DOWNLOAD START!", "[#######........]  50%  DOWNLOAD START!"},
      // The bar at its shortest, then the status text cut.
      {30, "DOWNLOAD START!", "[#####.....]  50%  DOWNLOAD S"},
      // Too narrow for a useful piece of the text: the bar alone.
      {20, "DOWNLOAD START!", "[#####.....]  50%"},
      {12, "DOWNLOAD START!", "[##..]  50%"},
      {5, "", "[]  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    const std::string line = ProgressDisplay::line(50, c.status, c.columns);
    EXPECT_EQ(line, c.want);
    // Zero columns means an unknown width, for which there is no limit to check.
    if (c.columns > 0) {
      EXPECT_LT(line.size(), static_cast<std::size_t>(c.columns));
    }
  }
}

// The width must be asked for again at each redraw: a value kept from the start would let the
// third line run past the narrowed window.
TEST(ProgressDisplay, EachRedrawFollowsTheTerminalsWidthNow) {
  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = 80;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  {
    ProgressDisplay display(true, slave);
    // A status that comes before any progress value already draws the bar, at 0%.
    display.status("DOWNLOAD START!");
    display.progress(10);
    ws.ws_col = 30;  // the operator narrows the window
    // The size set on the master side is the one the display sees on the slave side.
    ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &ws), 0);
    display.progress(20);
  }
  ::close(slave);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  const std::string clear = "\r\033[K";
  // The terminal ends the last line with "\r\n".
  EXPECT_EQ(drain(master), clear + ProgressDisplay::line(0, "DOWNLOAD START!", 80) + clear +
                     ProgressDisplay::line(10, "DOWNLOAD START!", 80) + clear +
                     ProgressDisplay::line(20, "DOWNLOAD START!", 30) + "\r\n");
  ::close(master);
}

}  // namespace
}  // namespace vrdl

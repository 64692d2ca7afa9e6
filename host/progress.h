// ProgressDisplay: how the vrdl host shows a run's progress. On a terminal it
// keeps a progress bar on the last line and lets the operator messages
// (console lines) scroll above it; otherwise every new percentage is a
// plain line ("progress: 33%"), so that logs and pipes stay readable.
// A run's status text rides on the bar's line on a terminal (a text that
// grows dots is redrawn in place), both fitted to the terminal's width at
// each redraw, so that a narrowed terminal never gets a wrapped line; otherwise each new status text is one
// line, and the same text with more or fewer dots is not repeated.
//
// On a terminal the object takes over the process's standard output stream
// while it lives (console lines pass through it) and gives it back, with
// the bar's line ended, when destroyed; when standard error is a terminal
// as well, its lines (log records) pass through the object too, so that
// they never land in the middle of the bar. One object at a time per
// process.
#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

namespace vrdl {

class ProgressDisplay {
 public:
  // `terminal`: draw a bar (else plain lines). `out_fd`: where the bar and
  // the passed-through console lines go on a terminal.
  explicit ProgressDisplay(bool terminal, int out_fd = 1);
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // A progress report, 0 to 100 (values outside are clamped). Ignored after
  // finish.
  void progress(int percent);
  // Ends the display with `line` as the last line of output: on a terminal
  // the bar stays where it stood, its line ended, and is not drawn again.
  void finish(const std::string& line);
  // The run's current status text (ignored after finish).
  void status(const std::string& text);
  // A line shown above the bar (an operator message), or as a plain line.
  void message(const std::string& line);

  // The bar as drawn for `percent`: "[#####...............]  25%".
  static std::string bar(int percent);
  // The bar's line for a terminal `columns` wide (0: not known, drawn in
  // full): it leaves the last column free, so that it never wraps; where the
  // bar with `status` does not fit, the bar is shortened first, then the
  // status text is cut.
  static std::string line(int percent, const std::string& status, int columns);

 private:
  struct Relay {
    ProgressDisplay* self;
    int fd;
  };
  static ssize_t relay(void* cookie, const char* buf, std::size_t size);
  void pass_through(int fd, const char* buf, std::size_t size);
  void draw_locked();
  void put(const std::string& s) const { put(out_fd_, s); }
  static void put(int fd, const std::string& s);

  const bool terminal_;
  const int out_fd_;
  std::mutex mu_;
  int percent_ = -1;           // last value shown; -1: none yet
  bool bar_on_line_ = false;   // the cursor sits at the end of a drawn bar
  bool mid_line_ = false;      // a console line is half written
  bool finished_ = false;      // finish was called: no more reports
  std::FILE* saved_stdout_ = nullptr;
  std::FILE* relay_stream_ = nullptr;
  std::string status_;       // the status text on the bar's line
  std::string status_base_;  // the last status text shown as a line, without its final dots
  Relay out_relay_{this, 1};
  Relay err_relay_{this, 2};
  std::FILE* saved_stderr_ = nullptr;
  std::FILE* err_stream_ = nullptr;
};

// A runner's progress on a display. The runner reports 100 on every way
// out; it is shown only once the run succeeded (by the run's closing,
// host/closing.h), so that a failed run never looks complete.
class RunProgress {
 public:
  explicit RunProgress(ProgressDisplay& display) : display_(display) {}

  // The display, for what is not the runner's progress (status texts,
  // operator messages, a job's own progress).
  ProgressDisplay& display() { return display_; }
  // A runner's report: below 100 shown at once, 100 held.
  void report(int percent);
  // The run succeeded: the held 100, if the runner reported it, is shown.
  void show_end();

 private:
  ProgressDisplay& display_;
  bool run_ended_ = false;  // the runner's closing 100 arrived
};

}  // namespace vrdl

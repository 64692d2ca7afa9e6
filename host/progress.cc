#include "host/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/console.h"
#include "core/printable.h"

namespace vrdl {

namespace {
constexpr int kBarWidth = 40;
constexpr int kMinBarWidth = 10;
// "[", "] " and "100%" around the bar's marks.
constexpr int kBarFrame = 7;
constexpr const char* kClearLine = "\r\033[K";

std::string bar_of(int percent, int width) {
  percent = std::clamp(percent, 0, 100);
  const int filled = percent * width / 100;
  return fmt::format("[{}{}] {:3d}%", std::string(static_cast<std::size_t>(filled), '#'),
                     std::string(static_cast<std::size_t>(width - filled), '.'), percent);
}

// `text` cut to at most `size` bytes, never inside a UTF-8 sequence.
std::string cut(std::string text, std::size_t size) {
  if (text.size() <= size) return text;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  text.resize(size);
  return text;
}

// The width of the terminal at `fd` now (it may have been resized since the
// last redraw); 0 when it is not a terminal.
int columns_of(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}
}  // namespace

ProgressDisplay::ProgressDisplay(bool terminal, int out_fd) : terminal_(terminal), out_fd_(out_fd) {
  if (!terminal_) return;
  // Console lines are written to stdout; while the bar is shown each of them
  // must first clear the bar's line and then get the bar drawn again below
  // it, so stdout is routed through relay() for the object's lifetime.
  cookie_io_functions_t io{};
  io.write = &ProgressDisplay::relay;
  out_relay_.fd = out_fd_;
  relay_stream_ = ::fopencookie(&out_relay_, "w", io);
  if (relay_stream_ == nullptr) return;  // no bar then; lines still go out
  std::setvbuf(relay_stream_, nullptr, _IOLBF, 0);
  std::fflush(stdout);
  saved_stdout_ = stdout;
  stdout = relay_stream_;
  // Log records written to a terminal's standard error meet the bar too.
  if (::isatty(STDERR_FILENO) != 1) return;
  err_stream_ = ::fopencookie(&err_relay_, "w", io);
  if (err_stream_ == nullptr) return;
  std::setvbuf(err_stream_, nullptr, _IOLBF, 0);
  std::fflush(stderr);
  saved_stderr_ = stderr;
  stderr = err_stream_;
}

ProgressDisplay::~ProgressDisplay() {
  if (err_stream_ != nullptr) {
    std::fflush(err_stream_);
    stderr = saved_stderr_;
    std::fclose(err_stream_);
  }
  if (relay_stream_ != nullptr) {
    std::fflush(relay_stream_);
    stdout = saved_stdout_;
    std::fclose(relay_stream_);
  }
  std::lock_guard<std::mutex> l(mu_);
  if (bar_on_line_) put("\n");
}

std::string ProgressDisplay::bar(int percent) { return bar_of(percent, kBarWidth); }

std::string ProgressDisplay::line(int percent, const std::string& status, int columns) {
  std::string tail = status.empty() ? "" : "  " + status;
  if (columns <= 0) return bar(percent) + tail;
  // The last column stays empty: a terminal that wraps there would move the
  // cursor to the next line, and each redraw would leave a stale line.
  const int room = columns - 1;
  const int tail_size = static_cast<int>(tail.size());
  int width = kBarWidth;
  if (kBarFrame + width + tail_size > room) width = std::max(kMinBarWidth, room - kBarFrame - tail_size);
  if (kBarFrame + width + tail_size > room) {
    const int left = room - kBarFrame - width;
    // A status cut to a letter or two says nothing: then none is shown.
    tail = left >= 5 ? cut(tail, static_cast<std::size_t>(left)) : "";
  }
  width = std::clamp(room - kBarFrame - static_cast<int>(tail.size()), 0, width);
  return cut(bar_of(percent, width) + tail, static_cast<std::size_t>(std::max(room, 0)));
}

void ProgressDisplay::progress(int percent) {
  percent = std::clamp(percent, 0, 100);
  if (!terminal_ || relay_stream_ == nullptr) {
    {
      std::lock_guard<std::mutex> l(mu_);
      if (finished_ || percent == percent_) return;
      percent_ = percent;
    }
    console_print(fmt::format("progress: {}%", percent));
    return;
  }
  std::fflush(stdout);  // console lines before the report come first
  std::lock_guard<std::mutex> l(mu_);
  if (finished_ || (percent == percent_ && bar_on_line_)) return;
  percent_ = percent;
  if (!mid_line_) draw_locked();
}

void ProgressDisplay::finish(const std::string& line) {
  std::fflush(stdout);  // console lines before the last one come first
  {
    std::lock_guard<std::mutex> l(mu_);
    finished_ = true;
    if (bar_on_line_) {
      put("\n");
      bar_on_line_ = false;
    }
    // The bar is not drawn again below the lines still to come.
    percent_ = -1;
  }
  console_print(line);
}

void ProgressDisplay::status(const std::string& text) {
  if (!terminal_ || relay_stream_ == nullptr) {
    std::string base = text;
    while (!base.empty() && base.back() == '.') base.pop_back();
    {
      std::lock_guard<std::mutex> l(mu_);
      if (finished_ || base == status_base_) return;
      status_base_ = base;
    }
    console_print(text);
    return;
  }
  std::fflush(stdout);
  // Drawn on the bar's line itself, past the console sink: the bar's own
  // escapes are the only ones on it.
  const std::string shown = printable(text);
  std::lock_guard<std::mutex> l(mu_);
  if (finished_ || shown == status_) return;
  status_ = shown;
  if (percent_ < 0) percent_ = 0;
  if (!mid_line_) draw_locked();
}

void ProgressDisplay::message(const std::string& line) { console_print(line); }

ssize_t ProgressDisplay::relay(void* cookie, const char* buf, std::size_t size) {
  auto* r = static_cast<Relay*>(cookie);
  r->self->pass_through(r->fd, buf, size);
  return static_cast<ssize_t>(size);
}

void ProgressDisplay::pass_through(int fd, const char* buf, std::size_t size) {
  std::lock_guard<std::mutex> l(mu_);
  if (size == 0) return;
  if (bar_on_line_) {
    put(kClearLine);
    bar_on_line_ = false;
  }
  put(fd, std::string(buf, size));
  mid_line_ = buf[size - 1] != '\n';
  if (!mid_line_ && percent_ >= 0) draw_locked();
}

void ProgressDisplay::draw_locked() {
  put(std::string(kClearLine) + line(percent_, status_, columns_of(out_fd_)));
  bar_on_line_ = true;
}

void ProgressDisplay::put(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the terminal went away: nothing more to show
    done += static_cast<std::size_t>(n);
  }
}

void RunProgress::report(int percent) {
  if (percent >= 100)
    run_ended_ = true;
  else
    display_.progress(percent);
}

void RunProgress::show_end() {
  if (run_ended_) display_.progress(100);
}

}  // namespace vrdl

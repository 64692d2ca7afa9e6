#include "host/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/console.h"

namespace vrdl {

namespace {
constexpr int kBarWidth = 40;
constexpr const char* kClearLine = "\r\033[K";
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

std::string ProgressDisplay::bar(int percent) {
  percent = std::clamp(percent, 0, 100);
  const int filled = percent * kBarWidth / 100;
  return fmt::format("[{}{}] {:3d}%", std::string(static_cast<std::size_t>(filled), '#'),
                     std::string(static_cast<std::size_t>(kBarWidth - filled), '.'), percent);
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
  std::lock_guard<std::mutex> l(mu_);
  if (finished_ || text == status_) return;
  status_ = text;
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
  put(std::string(kClearLine) + bar(percent_) + (status_.empty() ? "" : "  " + status_));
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

}  // namespace vrdl

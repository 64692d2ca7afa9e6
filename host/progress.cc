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
  relay_stream_ = ::fopencookie(this, "w", io);
  if (relay_stream_ == nullptr) return;  // no bar then; lines still go out
  std::setvbuf(relay_stream_, nullptr, _IOLBF, 0);
  std::fflush(stdout);
  saved_stdout_ = stdout;
  stdout = relay_stream_;
}

ProgressDisplay::~ProgressDisplay() {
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

ssize_t ProgressDisplay::relay(void* cookie, const char* buf, std::size_t size) {
  static_cast<ProgressDisplay*>(cookie)->pass_through(buf, size);
  return static_cast<ssize_t>(size);
}

void ProgressDisplay::pass_through(const char* buf, std::size_t size) {
  std::lock_guard<std::mutex> l(mu_);
  if (size == 0) return;
  if (bar_on_line_) {
    put(kClearLine);
    bar_on_line_ = false;
  }
  put(std::string(buf, size));
  mid_line_ = buf[size - 1] != '\n';
  if (!mid_line_ && percent_ >= 0) draw_locked();
}

void ProgressDisplay::draw_locked() {
  put(std::string(kClearLine) + bar(percent_));
  bar_on_line_ = true;
}

void ProgressDisplay::put(const std::string& s) const {
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(out_fd_, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the terminal went away: nothing more to show
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace vrdl

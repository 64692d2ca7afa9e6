#include "devsim/fd_line.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "core/error.h"
#include "devsim/sim_device.h"
#include "serial/line_settings.h"

namespace vrdl::devsim {

namespace {

using steady = std::chrono::steady_clock;

steady::duration real_seconds(double s) {
  return std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(std::max(s, 0.0)));
}

[[noreturn]] void fail(const char* what) {
  throw Error(fmt::format("vrdl-devsim: {} failed: {}", what, std::strerror(errno)), "OSError");
}

}  // namespace

void FdLine::set_on_host_write(std::function<void(ByteView)> hook) {
  std::lock_guard<std::mutex> l(mu_);
  hook_ = std::move(hook);
}

void FdLine::push(ByteView bytes, double delay) {
  if (bytes.empty()) return;
  std::lock_guard<std::mutex> l(mu_);
  queue_.push_back(Chunk{Bytes(bytes.begin(), bytes.end()), 0, steady::now() + real_seconds(delay), device_rate_});
}

void FdLine::set_device_baudrate(long long baudrate) {
  std::lock_guard<std::mutex> l(mu_);
  device_rate_ = baudrate;
}

long long FdLine::host_rate(int fd) const {
  if (!options_.model_rate) return 0;
  int rate = 0;
  return serial_detail::read_baudrate(fd, &rate) == 0 ? rate : 0;
}

void FdLine::write_due(int fd, steady::time_point now, steady::time_point& wake, bool& want_out) {
  std::lock_guard<std::mutex> l(mu_);
  const long long host = host_rate(fd);
  while (!queue_.empty()) {
    Chunk& c = queue_.front();
    if (c.ready_at > now) {
      wake = std::min(wake, c.ready_at);
      return;
    }
    std::size_t n = c.data.size() - c.taken;
    const long long rate = std::max<long long>(c.rate, 1);
    if (options_.pace) {
      if (next_free_ > now) {
        wake = std::min(wake, next_free_);
        return;
      }
      // About a millisecond of line time per write keeps the pace smooth.
      n = std::min<std::size_t>(n, std::max<long long>(rate / 10000, 1));
    }
    Bytes out(c.data.begin() + static_cast<std::ptrdiff_t>(c.taken),
              c.data.begin() + static_cast<std::ptrdiff_t>(c.taken + n));
    if (host != 0 && host != c.rate) std::transform(out.begin(), out.end(), out.begin(), garble);
    const ssize_t k = ::write(fd, out.data(), out.size());
    if (k < 0) {
      if (errno == EAGAIN || errno == EINTR) {
        want_out = true;
        return;
      }
      fail("write");
    }
    c.taken += static_cast<std::size_t>(k);
    if (c.taken == c.data.size()) queue_.pop_front();
    if (options_.pace) {
      next_free_ = std::max(next_free_, now) + real_seconds(static_cast<double>(k) * 10.0 / static_cast<double>(rate));
    }
  }
}

FdLine::End FdLine::serve(int fd, SimDevice& device, int stop_fd, const std::function<bool()>& done,
                          const std::function<bool()>& gone, int gone_fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) fail("fcntl");
  {
    std::lock_guard<std::mutex> l(mu_);
    queue_.clear();
    next_free_ = steady::time_point{};
  }
  rx_free_ = steady::time_point{};
  rx_backlog_ = false;
  bool idle_pending = false;
  std::optional<steady::time_point> end_at;
  steady::time_point last_input{};
  Bytes buffer(65536);

  for (;;) {
    device.tick();
    steady::time_point now = steady::now();
    // Between pushes and checks nothing else runs, so an empty queue here
    // means everything the device sent has been written.
    steady::time_point wake = now + std::chrono::milliseconds(50);
    bool want_out = false;
    write_due(fd, now, wake, want_out);
    bool drained;
    {
      std::lock_guard<std::mutex> l(mu_);
      drained = queue_.empty();
    }
    if (drained && !end_at && done && done()) end_at = now + real_seconds(options_.linger);
    if (end_at) {
      if (drained && now >= *end_at) return End::kDone;
      wake = std::min(wake, *end_at);
    }
    if (idle_pending) wake = std::min(wake, last_input + real_seconds(options_.idle_after));

    // Pacing: the host's bytes are taken no faster than the line carries
    // them, so that a host writing more waits for the line, as it would
    // behind a real UART (the terminal's buffer fills and its write blocks).
    const bool take_input = !options_.pace || rx_free_ <= now;
    if (!take_input) wake = std::min(wake, rx_free_);
    const short events = static_cast<short>((take_input ? POLLIN : 0) | (want_out ? POLLOUT : 0));
    // A descriptor of -1 is passed over by poll.
    pollfd fds[3] = {{fd, events, 0}, {stop_fd, POLLIN, 0}, {gone_fd, POLLIN, 0}};
    const auto wait = std::max(wake - now, steady::duration::zero());
    const timespec ts{static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(wait).count()),
                      static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count() % 1000000000)};
    const int ready = ::ppoll(fds, 3, &ts, nullptr);
    if (ready < 0 && errno != EINTR) fail("poll");
    if (fds[1].revents & POLLIN) return End::kStopped;
    if (gone && gone()) return End::kClosed;

    if (take_input && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      long long device_rate;
      {
        std::lock_guard<std::mutex> l(mu_);
        device_rate = std::max<long long>(device_rate_, 1);
      }
      // Paced: about a millisecond of line time per read, plus what the
      // line carried while this thread woke late. While the host's bytes
      // queue up (the last read took all it asked for) the line goes on
      // from where it was, so the lateness of a wake-up does not count as
      // line time; after the host paused, it starts afresh now.
      std::size_t want = buffer.size();
      steady::time_point base = now;
      if (options_.pace) {
        if (rx_backlog_ && now - rx_free_ < std::chrono::milliseconds(5)) base = rx_free_;
        const double late = std::chrono::duration<double>(now - base).count();
        const double carried = late * static_cast<double>(device_rate) / 10.0;
        want = std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(std::max<long long>(device_rate / 10000, 1)) +
                                                        static_cast<std::size_t>(carried));
      }
      const ssize_t n = ::read(fd, buffer.data(), want);
      if (n > 0) {
        ByteView got(buffer.data(), static_cast<std::size_t>(n));
        if (options_.pace) {
          rx_free_ = base + real_seconds(static_cast<double>(n) * 10.0 / static_cast<double>(device_rate));
          rx_backlog_ = static_cast<std::size_t>(n) == want;
        }
        const long long host = host_rate(fd);
        if (host != 0 && host != device_rate)
          std::transform(buffer.begin(), buffer.begin() + n, buffer.begin(), garble);
        std::function<void(ByteView)> hook;
        {
          std::lock_guard<std::mutex> l(mu_);
          hook = hook_;
        }
        if (hook) hook(got);
        idle_pending = true;
        last_input = steady::now();
      } else if (n == 0) {
        return End::kClosed;
      } else if (errno != EAGAIN && errno != EINTR) {
        // A pseudo-terminal whose slave nobody holds reads EIO; the caller
        // keeps one open, so this is a socket that went away.
        if (errno == EIO || errno == ECONNRESET) return End::kClosed;
        fail("read");
      }
    }
    if (idle_pending && steady::now() - last_input >= real_seconds(options_.idle_after)) {
      idle_pending = false;
      device.line_idle();
    }
  }
}

}  // namespace vrdl::devsim

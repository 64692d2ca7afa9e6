#include "host/interrupt.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "core/error.h"
#include "core/interrupt_signals.h"
#include "core/stop_request.h"

namespace vrdl {

namespace {

// The longest a read waits without looking at the flag: well within the
// second in which an interrupted run must stop.
constexpr double kLookInterval = 0.2;

class InterruptibleTransport : public Transport {
 public:
  explicit InterruptibleTransport(std::unique_ptr<Transport> inner) : inner_(std::move(inner)) {}

  OpenResult open_port() override { return inner_->open_port(); }
  void start() override { inner_->start(); }
  bool connect_com() override { return inner_->connect_com(); }

  // Once this transport has thrown the exit request, the closing steps of
  // the layers above may still read: they get nothing, at once, instead of
  // the request a second time, which a destructor or a noexcept path could
  // not let pass.
  Bytes read(std::size_t read_bytes, double timeout) override {
    if (stopped_) return {};
    stop_if_requested();
    // Not more than a look interval, none (also NaN) or less: one inner read.
    if (!(timeout > kLookInterval)) return inner_->read(read_bytes, timeout > 0 ? timeout : 0.0);
    // The inner read waits on its own event, which a signal cannot reach; the
    // wait is cut into pieces so that the flag is seen in time. Its time is
    // real time, as that of the inner wait.
    using steady = std::chrono::steady_clock;
    const auto deadline = steady::now() + std::chrono::duration_cast<steady::duration>(
                                              std::chrono::duration<double>(std::min(timeout, kMaxWaitSeconds)));
    Bytes got;
    for (;;) {
      const double left = std::chrono::duration<double>(deadline - steady::now()).count();
      Bytes part = inner_->read(read_bytes - got.size(), std::clamp(left, 0.0, kLookInterval));
      got.insert(got.end(), part.begin(), part.end());
      if (got.size() >= read_bytes || left <= kLookInterval) return got;
      stop_if_requested();
    }
  }

  // A write that the interrupt cut short (the device took nothing, and the
  // port gave up once the stop was requested) ends the run as the interrupt,
  // not as a failure of the port.
  long long write(ByteView data) override {
    try {
      return inner_->write(data);
    } catch (const std::exception&) {
      if (stopped_ || !stop_requested()) throw;
      stopped_ = true;
      throw RunInterrupted{};
    }
  }
  void discard(long long discard_bytes) override { inner_->discard(discard_bytes); }
  bool cmd_inquiry(const std::string& cmd_str) override { return inner_->cmd_inquiry(cmd_str); }
  IoctlValue ioctl(const std::string& cmd_str, const IoctlArgs& para) override { return inner_->ioctl(cmd_str, para); }
  void exit() override { inner_->exit(); }
  bool reliable() const override { return inner_->reliable(); }
  bool connection() const override { return inner_->connection(); }
  std::string connect_type() const override { return inner_->connect_type(); }
  bool sdk_reliable() const override { return inner_->sdk_reliable(); }

 private:
  void stop_if_requested() {
    if (!stop_requested()) return;
    stopped_ = true;
    throw RunInterrupted{};
  }

  std::unique_ptr<Transport> inner_;
  bool stopped_ = false;  // RunInterrupted was thrown
};

RunOutcome interrupted(RunOutcome outcome) {
  outcome.code = kInterruptedCode;
  outcome.interrupted = true;
  return outcome;
}

}  // namespace

InterruptWatch::InterruptWatch() {
  const sigset_t set = interrupt_signal_set();
  sigset_t before;
  if (::pthread_sigmask(SIG_BLOCK, &set, &before) != 0) throw Error("cannot block the interrupt signals", "OSError");
  // The end of the watch unblocks only what it blocked.
  ::sigemptyset(&unblock_at_end_);
  for (int sig : kInterruptSignals) {
    if (::sigismember(&before, sig) != 1) ::sigaddset(&unblock_at_end_, sig);
  }
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (signal_fd_ < 0 || stop_fd_ < 0) {
    const int err = errno;
    if (signal_fd_ >= 0) ::close(signal_fd_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
    ::pthread_sigmask(SIG_UNBLOCK, &unblock_at_end_, nullptr);
    throw Error(fmt::format("cannot watch the interrupt signals: {}", std::strerror(err)), "OSError");
  }
  clear_stop_request();
  thread_ = std::thread([this] { watch(); });
}

InterruptWatch::~InterruptWatch() {
  {
    std::lock_guard<std::mutex> l(mu_);
    ending_ = true;
  }
  ended_cv_.notify_all();
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(stop_fd_, &one, sizeof one);
  thread_.join();
  // A signal that came while the watch was ending is still pending: it is
  // this run's interrupt as much as one that came before, not a death when
  // the mask is restored.
  if (take_pending()) request_stop();
  ::close(signal_fd_);
  ::close(stop_fd_);
  ::pthread_sigmask(SIG_UNBLOCK, &unblock_at_end_, nullptr);
}

bool InterruptWatch::take_pending() {
  bool took = false;
  for (;;) {
    pollfd fd{signal_fd_, POLLIN, 0};
    if (::poll(&fd, 1, 0) <= 0 || !(fd.revents & POLLIN)) return took;
    signalfd_siginfo info{};
    if (::read(signal_fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return took;
    took = true;
  }
}

void InterruptWatch::watch() {
  int signals = 0;
  for (;;) {
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return give_up("poll", errno);
    }
    if (fds[1].revents & POLLIN) return;
    if ((fds[0].revents | fds[1].revents) & (POLLERR | POLLHUP | POLLNVAL)) return give_up("poll", EBADF);
    if (!(fds[0].revents & POLLIN)) continue;
    signalfd_siginfo info{};
    const ssize_t got = ::read(signal_fd_, &info, sizeof info);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof info)) return give_up("read", got < 0 ? errno : EIO);
    if (++signals == 1) {
      request_stop();
      continue;
    }
    // The second signal: the operator will not wait for the run to stop.
    const int sig = static_cast<int>(info.ssi_signo);
    ::signal(sig, SIG_DFL);
    sigset_t one;
    ::sigemptyset(&one);
    ::sigaddset(&one, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);  // a signal whose default is not to end the process
  }
}

void InterruptWatch::give_up(const char* step, int err) {
  // Written past stdio (the display may be swapping the standard streams),
  // and made without formatting machinery: what failed may be the process's
  // limits.
  const std::string line = std::string("vrdl: the interrupt signals can no longer be watched (") + step + ": " +
                           std::strerror(err) + "); an interrupt now ends vrdl at once\n";
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  // Every other thread keeps the signals blocked; unblocked in this one,
  // which stays until the watch ends, they take their own action again. One
  // that is pending already acts now.
  const sigset_t set = interrupt_signal_set();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  std::unique_lock<std::mutex> l(mu_);
  ended_cv_.wait(l, [this] { return ending_; });
}

TransportFactory interruptible(TransportFactory inner) {
  return [inner = std::move(inner)](const TransportRequest& request, Logger& log) -> std::unique_ptr<Transport> {
    return std::make_unique<InterruptibleTransport>(inner(request, log));
  };
}

RunOutcome run_on_device(const std::function<RunOutcome(TransportFactory)>& body) {
  InterruptWatch watch;
  try {
    return body(interruptible());
  } catch (const RunInterrupted&) {
    // Every layer has closed what it opened on the way here: the link is
    // released, the port closed, its receive thread joined.
    return interrupted({});
  }
}

RunOutcome run_to_completion(const std::function<RunOutcome()>& body) {
  RunOutcome outcome;
  {
    InterruptWatch watch;
    outcome = body();
  }
  // Asked once the watch has ended: it has taken a signal that met its end.
  // A run that failed keeps its failure, its output as it was: that stays
  // the one closing line, whatever came meanwhile.
  if (!stop_requested() || outcome.code != 0) return outcome;
  return interrupted(std::move(outcome));
}

}  // namespace vrdl

/*
 * Carries bytes between host code and a simulated device in memory. The device side queues chunks
 * with push(), each with a time when it falls due, and the host side takes them with read();
 * write() goes the other way, straight into a hook that may push an answer before it returns. One
 * mutex guards the queue, the settings and the call logs, and a condition variable wakes a waiting
 * read.
 */
#include "devsim/fake_transport.h"

#include <algorithm>
#include <utility>

namespace vrdl::devsim {

namespace {
std::chrono::steady_clock::duration real_seconds(double s) {
  s = std::clamp(s, 0.0, 1e6);  // keeps the deadline representable
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}
}  // namespace

// The due time is fixed here, in real seconds: the time scale does not shorten the delay.
void FakeTransport::push(ByteView bytes, double delay) {
  if (bytes.empty()) return;
  {
    std::lock_guard<std::mutex> l(mu_);
    queue_.push_back(Chunk{Bytes(bytes.begin(), bytes.end()), 0, std::chrono::steady_clock::now() + real_seconds(delay)});
  }
  cv_.notify_all();
}

void FakeTransport::set_on_host_write(std::function<void(ByteView)> hook) {
  std::lock_guard<std::mutex> l(mu_);
  on_host_write_ = std::move(hook);
}

void FakeTransport::set_device_baudrate(long long baudrate) {
  std::lock_guard<std::mutex> l(mu_);
  device_baudrate_ = baudrate;
}

long long FakeTransport::device_baudrate() const {
  std::lock_guard<std::mutex> l(mu_);
  return device_baudrate_;
}

// Applies to the time-outs of reads that start afterwards; a read already waiting keeps its
// deadline.
void FakeTransport::set_time_scale(double scale) {
  std::lock_guard<std::mutex> l(mu_);
  time_scale_ = scale;
}

// Switches the logs of reads and writes; ioctl calls are recorded regardless.
void FakeTransport::set_recording(bool on) {
  std::lock_guard<std::mutex> l(mu_);
  recording_ = on;
}

void FakeTransport::set_present(bool present) {
  std::lock_guard<std::mutex> l(mu_);
  present_ = present;
}

void FakeTransport::set_sdk_reliable(bool on) {
  std::lock_guard<std::mutex> l(mu_);
  sdk_reliable_ = on;
}

void FakeTransport::set_connect_result(bool ok) {
  std::lock_guard<std::mutex> l(mu_);
  connect_result_ = ok;
}

void FakeTransport::set_connect_type(std::string type) {
  std::lock_guard<std::mutex> l(mu_);
  connect_type_ = std::move(type);
}

int FakeTransport::connect_calls() const {
  std::lock_guard<std::mutex> l(mu_);
  return connect_calls_;
}

bool FakeTransport::connect_com() {
  std::lock_guard<std::mutex> l(mu_);
  ++connect_calls_;
  return connect_result_;
}

// A type that was set wins; otherwise it follows reliable_, not the separate sdk_reliable_
// setting.
std::string FakeTransport::connect_type() const {
  std::lock_guard<std::mutex> l(mu_);
  if (!connect_type_.empty()) return connect_type_;
  return reliable_ ? "USB" : "UART";
}

bool FakeTransport::sdk_reliable() const {
  std::lock_guard<std::mutex> l(mu_);
  return sdk_reliable_;
}

std::vector<Bytes> FakeTransport::writes() const {
  std::lock_guard<std::mutex> l(mu_);
  return writes_;
}

Bytes FakeTransport::written() const {
  std::lock_guard<std::mutex> l(mu_);
  Bytes all;
  for (const auto& w : writes_) all.insert(all.end(), w.begin(), w.end());
  return all;
}

void FakeTransport::clear_writes() {
  std::lock_guard<std::mutex> l(mu_);
  writes_.clear();
}

std::vector<FakeTransport::ReadCall> FakeTransport::reads() const {
  std::lock_guard<std::mutex> l(mu_);
  return reads_;
}

std::vector<FakeTransport::IoctlCall> FakeTransport::ioctls() const {
  std::lock_guard<std::mutex> l(mu_);
  return ioctls_;
}

// Counts chunks that are not due yet as well, so it can be above zero while a read gets nothing.
std::size_t FakeTransport::pending() const {
  std::lock_guard<std::mutex> l(mu_);
  std::size_t n = 0;
  for (const auto& c : queue_) n += c.data.size() - c.taken;
  return n;
}

OpenResult FakeTransport::open_port() {
  std::lock_guard<std::mutex> l(mu_);
  open_ = true;
  return {true, ""};
}

// The caller holds mu_. Counting stops at the first chunk not yet due, even if later ones are,
// because bytes must not overtake each other.
std::size_t FakeTransport::ready_locked(time_point now) const {
  std::size_t n = 0;
  for (const auto& c : queue_) {
    if (c.ready_at > now) break;
    n += c.data.size() - c.taken;
  }
  return n;
}

// The caller holds mu_ and limits n to what ready_locked() counted, since due times are not
// checked here. A chunk taken in part stays in front with its offset moved: 4 bytes from chunks of
// 3 and 2 remove the first and leave the second with taken at 1.
Bytes FakeTransport::take_locked(std::size_t n) {
  Bytes out;
  out.reserve(n);
  while (n > 0 && !queue_.empty()) {
    Chunk& c = queue_.front();
    const std::size_t k = std::min(n, c.data.size() - c.taken);
    out.insert(out.end(), c.data.begin() + static_cast<std::ptrdiff_t>(c.taken),
               c.data.begin() + static_cast<std::ptrdiff_t>(c.taken + k));
    c.taken += k;
    n -= k;
    if (c.taken == c.data.size()) queue_.pop_front();
  }
  return out;
}

Bytes FakeTransport::read(std::size_t read_bytes, double timeout) {
  std::unique_lock<std::mutex> l(mu_);
  // Computed once, so wake-ups by pushes that bring too little do not extend the time-out.
  const time_point deadline = std::chrono::steady_clock::now() + real_seconds(timeout * time_scale_);
  for (;;) {
    const time_point now = std::chrono::steady_clock::now();
    const std::size_t ready = ready_locked(now);
    // At the deadline the read returns what is due, perhaps nothing. With a time-out of 0 this
    // holds on the first pass, so the call never waits.
    if (ready >= read_bytes || now >= deadline) {
      Bytes out = take_locked(std::min(ready, read_bytes));
      if (recording_) reads_.push_back({read_bytes, timeout, out.size()});
      return out;
    }
    // Wake at the deadline, when a delayed chunk comes due, or on a push.
    time_point wake = deadline;
    // The first chunk still to come is enough, as nothing behind it can be read earlier. Without
    // this a delayed chunk would be noticed only at the deadline, because its push has already
    // notified.
    for (const auto& c : queue_) {
      if (c.ready_at > now) {
        wake = std::min(wake, c.ready_at);
        break;
      }
    }
    cv_.wait_until(l, wake);
  }
}

long long FakeTransport::write(ByteView data) {
  std::function<void(ByteView)> hook;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (recording_) writes_.emplace_back(data.begin(), data.end());
    // The copy keeps the hook usable if another thread replaces it during the call. Calling it
    // with mu_ held would deadlock, as push() locks the same mutex.
    hook = on_host_write_;
  }
  // Outside the lock: the device answers through push().
  if (hook) hook(data);
  // Reports all bytes as written, even when no hook took them.
  return static_cast<long long>(data.size());
}

// A negative count drops everything due; chunks still delayed stay queued in either case.
void FakeTransport::discard(long long discard_bytes) {
  std::lock_guard<std::mutex> l(mu_);
  const std::size_t ready = ready_locked(std::chrono::steady_clock::now());
  take_locked(discard_bytes < 0 ? ready : std::min(ready, static_cast<std::size_t>(discard_bytes)));
}

bool FakeTransport::cmd_inquiry(const std::string& cmd_str) {
  return cmd_str == "set baudrate" || cmd_str == "state_inquiry";
}

// Each call is logged, also for commands cmd_inquiry() denies, which get an empty value. Setting
// the baud rate succeeds but leaves device_baudrate_ alone.
IoctlValue FakeTransport::ioctl(const std::string& cmd_str, const IoctlArgs& para) {
  std::lock_guard<std::mutex> l(mu_);
  ioctls_.push_back({cmd_str, para});
  if (cmd_str == "state_inquiry") return present_;
  if (cmd_str == "set baudrate") return true;
  return {};
}

// Only marks the port closed: queued bytes and logs remain, and read() and write() do not check
// the mark.
void FakeTransport::exit() {
  std::lock_guard<std::mutex> l(mu_);
  open_ = false;
}

bool FakeTransport::connection() const {
  std::lock_guard<std::mutex> l(mu_);
  return open_;
}

}  // namespace vrdl::devsim

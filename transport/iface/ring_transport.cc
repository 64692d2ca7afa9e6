#include "iface/ring_transport.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "logger/logger.h"

namespace vrdl {

namespace {

// Zero, negative and NaN give a zero span, so the wait only checks its condition; 0.25 gives 250
// ms, and infinity is cut to the limit before the cast could overflow.
std::chrono::steady_clock::duration wait_span(double seconds) {
  if (!(seconds > 0)) return {};  // also NaN
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::min(seconds, kMaxWaitSeconds)));
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

RingTransport::RingTransport(Logger& log) : LOG(log) {
  // Keys must be lower case, because lookups lower the requested name first.
  ioctl_cmd_dict["discard"] = [this](const IoctlArgs& para) -> IoctlValue {
    discard(int_arg(para, 0, "discard"));
    return {};
  };
  ioctl_cmd_dict["cmd_inquiry"] = [this](const IoctlArgs& para) -> IoctlValue {
    return cmd_inquiry(text_arg(para, 0, "cmd_inquiry"));
  };
}

RingTransport::~RingTransport() {
  stop_rx_thread();
  join_rx_thread();
}

void RingTransport::start() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (started_) throw Error("The receive thread can only be started once");
    started_ = true;
  }
  thread_ = std::thread(&RingTransport::run, this);
}

void RingTransport::run() {
  try {
    for (;;) {
      {
        std::unique_lock<std::mutex> lk(mu_);
        // Stop also sets transfer_, so a paused thread gets past this wait and sees running_
        // cleared. Setting in_step_ under the same lock leaves pause no gap: it either blocks the
        // next pass here or finds in_step_ set and waits.
        event_cv_.wait(lk, [this] { return transfer_; });
        if (!running_) break;
        in_step_ = true;
      }
      // Runs without mu_, since store_received and rx_idle_wait lock it themselves.
      receive_step();
      {
        std::lock_guard<std::mutex> lk(mu_);
        in_step_ = false;
      }
      event_cv_.notify_all();
    }
    LOG.debug("Exiting com receive thread.");
  } catch (const std::exception& e) {
    record_failure(e.what(), error_kind(e));
  } catch (...) {
    record_failure("The receive thread failed", "Exception");
  }
  {
    std::lock_guard<std::mutex> lk(mu_);
    // An exception skips the reset in the loop; without this one a later pause would wait forever.
    in_step_ = false;
    ended_ = true;
  }
  event_cv_.notify_all();
  data_cv_.notify_all();
}

std::size_t RingTransport::store_received(ByteView chunk) {
  std::size_t stored = 0;
  while (stored < chunk.size()) {
    // The ring keeps one byte free so that a full ring never looks empty.
    std::size_t room = ring_.free_space() - 1;
    // With 100 bytes free and a 512-byte chunk, room is 99: 99 bytes go in now and 413 wait for
    // the consumer.
    std::size_t part = std::min(room, chunk.size() - stored);
    if (part != 0) {
      ring_.store_chunk(chunk.subspan(stored, part));
      stored += part;
      // Taking the lock orders the new position before any waiter's check.
      { std::lock_guard<std::mutex> lk(mu_); }
      data_cv_.notify_all();
      continue;
    }
    std::unique_lock<std::mutex> lk(mu_);
    room_cv_.wait(lk, [this] { return ring_.free_space() > 1 || !transfer_ || !running_; });
    // Tests the room, not the flags, so if space appeared together with a pause the loop still
    // stores what fits.
    if (ring_.free_space() <= 1) break;  // paused or stopped with no room
  }
  return stored;
}

bool RingTransport::rx_idle_wait(double seconds) {
  std::unique_lock<std::mutex> lk(mu_);
  return !event_cv_.wait_for(lk, wait_span(seconds), [this] { return !transfer_ || !running_; });
}

void RingTransport::throw_failure_locked() const { throw *failure_; }

RingTransport::RingRead RingTransport::read_ring(std::size_t read_bytes, double timeout) {
  {
    std::unique_lock<std::mutex> lk(mu_);
    // A recorded failure comes before buffered bytes, and even before a zero-length read.
    if (failure_) throw_failure_locked();
    if (read_bytes == 0) return {};
    if (ring_.buffered() < read_bytes) {
      data_cv_.wait_for(lk, wait_span(timeout),
                        [&] { return failure_.has_value() || ring_.buffered() >= read_bytes; });
      if (failure_) throw_failure_locked();
    }
  }
  RingRead r;
  // The count can only grow here, as this thread is the only consumer. If 10 bytes were wanted and
  // 4 are buffered after the time-out, the result is those 4.
  r.buffered = ring_.buffered();
  r.data = ring_.read(std::min(read_bytes, r.buffered));
  { std::lock_guard<std::mutex> lk(mu_); }
  // The empty lock above keeps this wake-up from falling between a full-ring check in
  // store_received and its sleep.
  room_cv_.notify_all();
  return r;
}

Bytes RingTransport::read(std::size_t read_bytes, double timeout) { return read_ring(read_bytes, timeout).data; }

void RingTransport::discard(long long discard_bytes) {
  std::size_t n = 0;
  if (discard_bytes < 0) {
    n = ring_.discard(ring_.buffered());
  } else {
    std::size_t want = static_cast<std::size_t>(discard_bytes);
    // A larger count could never be buffered, so the wait below would not end.
    if (want > RxRing::kCapacity) {
      throw Error(fmt::format("Cannot discard {} bytes: the receive ring holds at most {}", want, RxRing::kCapacity),
                  "ValueError");
    }
    if (ring_.buffered() < want) {
      std::unique_lock<std::mutex> lk(mu_);
      // A paused thread still counts as able to deliver; one never started, stopped or ended does
      // not.
      auto can_arrive = [this] { return started_ && !ended_ && running_; };
      data_cv_.wait(lk, [&] { return failure_.has_value() || ring_.buffered() >= want || !can_arrive(); });
      // Enough bytes win over a failure here, unlike in read: they are dropped and nothing is
      // thrown.
      if (ring_.buffered() < want) {
        if (failure_) throw_failure_locked();
        throw Error(fmt::format("Cannot discard {} bytes: {} buffered and no receive thread to deliver more", want,
                                ring_.buffered()),
                    "IOError");
      }
    }
    n = ring_.discard(want);
  }
  if (n != 0) {
    { std::lock_guard<std::mutex> lk(mu_); }
    room_cv_.notify_all();
    LOG.info(fmt::sprintf("Discard %d bytes data!", n));
  }
}

bool RingTransport::cmd_inquiry(const std::string& cmd_str) { return ioctl_cmd_dict.count(lower(cmd_str)) != 0; }

IoctlValue RingTransport::ioctl(const std::string& cmd_str, const IoctlArgs& para) {
  auto it = ioctl_cmd_dict.find(lower(cmd_str));
  if (it == ioctl_cmd_dict.end()) {
    // The empty result looks the same as that of a command returning nothing, such as discard;
    // cmd_inquiry tells them apart.
    LOG.debug(fmt::sprintf("NOT support command: %s", cmd_str));
    return {};
  }
  return it->second(para);
}

void RingTransport::pause_rx_thread() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    transfer_ = false;
  }
  room_cv_.notify_all();
  wake_receive_step();
  // The receive thread would otherwise wait for its own pass to finish.
  if (std::this_thread::get_id() == thread_.get_id()) return;
  std::unique_lock<std::mutex> lk(mu_);
  event_cv_.wait(lk, [this] { return !in_step_; });
}

void RingTransport::resume_rx_thread() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    transfer_ = true;
  }
  event_cv_.notify_all();
}

void RingTransport::stop_rx_thread() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Both flags change under one lock, so a paused thread cannot wake and run another pass.
    running_ = false;
    transfer_ = true;
  }
  event_cv_.notify_all();
  room_cv_.notify_all();
  data_cv_.notify_all();  // a waiting discard sees that nothing more comes
  wake_receive_step();
}

void RingTransport::join_rx_thread() {
  // Not joinable before start or after an earlier join, which makes repeated calls harmless; a
  // thread cannot join itself.
  if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
}

void RingTransport::record_failure(const std::string& text, const std::string& kind) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (!failure_) failure_.emplace(text, kind);
  }
  data_cv_.notify_all();
}

// True from construction until stop, even before start or after a failure ended the thread.
bool RingTransport::rx_thread_running() const {
  std::lock_guard<std::mutex> lk(mu_);
  return running_;
}

bool RingTransport::rx_thread_transfer() const {
  std::lock_guard<std::mutex> lk(mu_);
  return transfer_;
}

bool RingTransport::rx_thread_started() const {
  std::lock_guard<std::mutex> lk(mu_);
  return started_;
}

bool RingTransport::rx_thread_ended() const {
  std::lock_guard<std::mutex> lk(mu_);
  return ended_;
}

std::optional<Error> RingTransport::rx_failure() const {
  std::lock_guard<std::mutex> lk(mu_);
  return failure_;
}

// Only a long long matches; a bool or numeric text is refused. Index 0 is reported as argument 1.
long long RingTransport::int_arg(const IoctlArgs& para, std::size_t i, std::string_view cmd) {
  if (i < para.size()) {
    if (auto* v = std::get_if<long long>(&para[i])) return *v;
  }
  throw Error(fmt::format("Command \"{}\" needs a number as argument {}", cmd, i + 1), "ValueError");
}

std::string RingTransport::text_arg(const IoctlArgs& para, std::size_t i, std::string_view cmd) {
  if (i < para.size()) {
    if (auto* v = std::get_if<std::string>(&para[i])) return *v;
  }
  throw Error(fmt::format("Command \"{}\" needs a text as argument {}", cmd, i + 1), "ValueError");
}

}  // namespace vrdl

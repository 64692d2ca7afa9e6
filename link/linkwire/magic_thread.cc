// The connect-magic thread: sends the connect magic in the background for a
// host that wants the line flooded while it does something else. Nothing in
// the download roads starts it; the handshake writes the magic itself.
#include <fmt/printf.h>

#include "core/clock.h"
#include "core/error.h"
#include "linkwire/linkwire.h"

namespace vrdl {

long long Linkwire::write_whole(ByteView data) {
  std::lock_guard<std::recursive_mutex> l(write_mu_);
  return write(data);
}

void Linkwire::start_sub_thread() {
  if (sub_thread_.joinable() || sub_thread_started_)
    throw Error("connect-magic thread can only be started once");
  sub_thread_started_ = true;
  sub_thread_ = std::thread([this] { run(); });
}

void Linkwire::resume_sub_thread_send() {
  {
    std::lock_guard<std::mutex> l(events_mu_);
    tx_sub_thread_send_ = true;
  }
  events_cv_.notify_all();
}

void Linkwire::pause_sub_thread_send() {
  std::lock_guard<std::mutex> l(events_mu_);
  tx_sub_thread_send_ = false;
}

void Linkwire::stop_sub_thread() {
  {
    // Running is cleared before sending is allowed, so the woken thread
    // always sees the stop.
    std::lock_guard<std::mutex> l(events_mu_);
    sub_thread_running_ = false;
    tx_sub_thread_send_ = true;
  }
  events_cv_.notify_all();
}

void Linkwire::join_sub_thread() {
  stop_sub_thread();
  if (sub_thread_.joinable()) sub_thread_.join();
}

void Linkwire::run() {
  const ByteView magic = as_bytes(kConnectMagic);
  try {
    for (;;) {
      bool send = false;
      {
        std::unique_lock<std::mutex> l(events_mu_);
        if (!sub_thread_running_) break;
        events_cv_.wait(l, [this] { return tx_sub_thread_send_; });
        send = sub_thread_running_;
      }
      // A whole magic under the write lock: it never falls between the
      // head, CRC and payload writes of a packet from the caller's thread.
      if (send) write_whole(magic);
      // Real time, not the clock seam: a fake clock installed for the
      // caller's waits must not turn this pacing into a flood.
      std::this_thread::sleep_for(seconds(connect_wait.load()));
    }
  } catch (const std::exception& e) {
    // A failing transport ends the thread; the error cannot reach a caller.
    LOG.warning(fmt::sprintf("connect-magic thread ended: %s", e.what()));
    return;
  }
  LOG.debug("Exiting uart send thread.");
}

}  // namespace vrdl

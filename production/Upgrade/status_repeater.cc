#include "Upgrade/status_repeater.h"

#include <fmt/format.h>

#include <exception>

#include "core/clock.h"

namespace vrdl {

StatusRepeater::StatusRepeater(Logger& log, Send send) : log_(log), send_(std::move(send)) {}

StatusRepeater::~StatusRepeater() { exit_show_process(); }

void StatusRepeater::request_stop() {
  {
    // Set under the pause lock, so a thread about to pause cannot miss it.
    std::lock_guard<std::mutex> l(pause_mu_);
    terminate_show_process = true;
  }
  pause_cv_.notify_all();
}

bool StatusRepeater::exit_show_process() {
  std::lock_guard<std::mutex> l(control_);
  request_stop();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  return true;
}

bool StatusRepeater::loop_hint(const std::string& input_str) {
  std::lock_guard<std::mutex> l(control_);
  // The previous thread has ended before the new one may start, so the
  // cleared stop request below can never be mistaken for its own.
  request_stop();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) return true;  // cannot wait for itself
    thread_.join();
  }
  terminate_show_process = false;
  thread_ = std::thread([this, input_str] { show_status_progress(input_str); });
  return true;
}

bool StatusRepeater::show_status_progress(const std::string& input_str) {
  show_process_running = true;
  bool stopped = true;
  try {
    log_.info(input_str);
    // The first send comes before the stop request is looked at: a run that
    // fails stops the thread right after handing it the failure's text, and
    // the operator must still see that text once.
    send_(input_str);
    int i = 1;
    auto stamp_a = clock().now();
    std::unique_lock<std::mutex> lock(pause_mu_);
    while (!terminate_show_process) {
      const auto stamp_b = clock().now();
      if (stamp_b - stamp_a > seconds(kRepeatSeconds)) {
        stamp_a = stamp_b;
        const std::string hint_str = input_str + std::string(static_cast<std::size_t>(i), '.');
        lock.unlock();
        send_(hint_str);
        lock.lock();
        if (++i > kMaxDots) i = 0;
        continue;
      }
      clock().pause_for(lock, pause_cv_, seconds(kPauseSeconds),
                        [this] { return terminate_show_process.load(); });
    }
  } catch (const std::exception& e) {
    // Nobody waits for this thread's result: say it once, and end as if
    // stopped, so the next stop does not wait for a thread that is gone.
    log_.warning(fmt::format("status line \"{}\" stopped repeating: {}", input_str, e.what()));
    stopped = false;
  }
  show_process_running = false;
  return stopped;
}

}  // namespace vrdl

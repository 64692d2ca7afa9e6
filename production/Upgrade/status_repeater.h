// StatusRepeater: the operator's status line while a download runs. Each new
// text is sent at once (also when a stop follows before the thread got
// going: every text is sent at least once), then again about once a second with a growing row of
// dots ("", ".", ... ".....", then "" again) until the next text or a stop.
// One status thread at a time, owned here: a new text or a stop asks the
// thread to end, wakes its pause and joins it, so at most one thread ever
// sends and none outlives the object.
//
// Contract:
//   - `send` is called from the status thread only and must stay callable
//     until exit_show_process has returned (or the object is destroyed). An
//     error it throws ends that thread's repeating: it is logged once as a
//     warning and the thread ends as if stopped.
//   - loop_hint, exit_show_process and the destructor may be called from any
//     thread but the status thread itself (from there a stop is only
//     requested, never waited for).
//   - Times come from the process clock (core/clock.h): on a fake clock the
//     thread's pauses move that clock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "logger/logger.h"

namespace vrdl {

class StatusRepeater {
 public:
  using Send = std::function<void(const std::string& hint_str)>;

  // The most dots a text gets before the cycle starts again with none.
  static constexpr int kMaxDots = 5;
  // The thread sends a standing text again once this many seconds have
  // passed (strictly more), and looks at the clock at most every kPause.
  static constexpr double kRepeatSeconds = 1.0;
  static constexpr double kPauseSeconds = 0.01;

  StatusRepeater(Logger& log, Send send);
  // Stops and joins the status thread.
  ~StatusRepeater();
  StatusRepeater(const StatusRepeater&) = delete;
  StatusRepeater& operator=(const StatusRepeater&) = delete;

  // Stops the thread of the previous text (waits until it has ended), then
  // starts one for `input_str`. Returns true at once.
  bool loop_hint(const std::string& input_str);
  // Stops the status thread and waits until it has ended; returns true, at
  // once when none runs.
  bool exit_show_process();
  // The status thread's body: logs `input_str` once at info, sends it once
  // whatever the stop request says, then repeats it until stopped. True when stopped, false when a send failed.
  bool show_status_progress(const std::string& input_str);

  // Stop request: while false the thread repeats its text.
  std::atomic<bool> terminate_show_process{true};
  // True from the thread's start until it has left its loop, on every way out.
  std::atomic<bool> show_process_running{false};

 private:
  void request_stop();

  Logger& log_;
  Send send_;
  std::mutex control_;  // one loop_hint or exit_show_process at a time
  std::thread thread_;
  std::mutex pause_mu_;
  std::condition_variable pause_cv_;
};

}  // namespace vrdl

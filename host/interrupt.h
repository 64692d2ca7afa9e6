// Interruption of a vrdl run by the operator: one of the interrupt signals
// (core/interrupt_signals.h). A signal sets the process's stop request
// (core/stop_request.h).
//
// No code runs in a signal handler's context: while an InterruptWatch lives,
// the three signals are blocked in every thread and one watching thread
// takes them from a signalfd and only sets a flag. A run on a device sees the
// flag at its transport's next read (the answer to a packet or command, the
// wait for the device's connect) and leaves through every layer's own
// closing steps as an exit request, RunInterrupted, which is no std::exception
// so that no layer takes it for a failure of its own. A second signal ends
// the process at once, as the signal's default action.
#pragma once

#include <signal.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "host/run_outcome.h"
#include "wrapsmith/com_wrapper.h"

namespace vrdl {

// The exit status of an interrupted run (128 + SIGINT, as shells report it).
inline constexpr int kInterruptedCode = 130;

// What an interruptible transport throws once the operator interrupted.
struct RunInterrupted {};

// Blocks the signals and watches them for its lifetime. Made before any other
// thread starts (threads inherit the blocked mask); one at a time per process.
// Throws Error when the signals cannot be watched. Should the watch fail
// later, it says so once on standard error and the signals act as without
// it. Its end takes a signal still pending as the stop request, then leaves
// blocked what was blocked before it.
class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  void watch();
  // Reads every signal that is pending on the watch; true when there was one.
  bool take_pending();
  // The watch cannot go on: reports it and lets the signals act.
  void give_up(const char* step, int err);

  int signal_fd_ = -1;
  int stop_fd_ = -1;  // an eventfd: written once to end the watching thread
  sigset_t unblock_at_end_;  // those of the signals that were not blocked before
  std::mutex mu_;
  std::condition_variable ended_cv_;
  bool ending_ = false;  // under mu_: ends a watch that gave up
  std::thread thread_;
};

// `inner`'s transports, each of which throws RunInterrupted from read once a
// signal arrived (also in the middle of a long wait: it looks at least every
// 0.2 s), and after that returns nothing from every read at once. Writes
// and transport commands are passed on untouched, so that a packet is never
// cut; a write that fails once the signal arrived (the serial port gives up
// on a device that takes nothing) throws RunInterrupted as well.
TransportFactory interruptible(TransportFactory inner = make_transport);

// Runs a subcommand on a device; `body` gets the interruptible factory to
// build its transport with. Returns body's outcome, or for an interruption
// an interrupted one with code 130 (whose closing, host/closing.h, tells
// that the device may still be in download mode where that can be so).
RunOutcome run_on_device(const std::function<RunOutcome(TransportFactory)>& body);

// Runs a subcommand that writes an output (a file or a card) that must never
// be left partial: a signal during it is held until it ended. A run that
// succeeded and met a signal is then interrupted (code 130), its whole
// output kept in the outcome for its closing line; a run that failed keeps
// its own outcome, whatever came meanwhile.
RunOutcome run_to_completion(const std::function<RunOutcome()>& body);

}  // namespace vrdl

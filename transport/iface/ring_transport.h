// RingTransport: the receive machinery that SerialCom and USBDevice share. A
// receive thread moves what the device sends into an RxRing; the caller's
// thread drains it with read and discard. The thread is driven by two events:
// the run event (set at construction, cleared by stop) and the transfer event
// (set by resume and stop, cleared by pause); a paused thread blocks at the top
// of its loop.
//
// Waiting is event-driven: read sleeps on a condition variable that the
// receive thread signals after every stored chunk, and a receive thread that
// finds the ring full waits for the consumer to make room (nothing is dropped
// while the transport runs). A derived transport supplies one pass of the loop
// (receive_step) and, when that pass can block on the device, a way to wake it
// (wake_receive_step).
//
// Threads: read, discard, ioctl, cmd_inquiry, open/close/exit run in one
// caller thread; receive_step runs in the receive thread only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/bytes.h"
#include "core/error.h"
#include "iface/rx_ring.h"
#include "iface/transport.h"

namespace vrdl {

class Logger;

class RingTransport : public Transport {
 public:
  // A transport command: takes the arguments after the command name.
  using Command = std::function<IoctlValue(const IoctlArgs&)>;

  // Stops and joins the receive thread (see the derived-class contract at
  // join_rx_thread).
  ~RingTransport() override;
  RingTransport(const RingTransport&) = delete;
  RingTransport& operator=(const RingTransport&) = delete;

  // Starts the receive thread. A second call throws Error.
  void start() override;
  bool connect_com() override { return true; }
  // Throws the recorded failure (if any) first. Then waits until `read_bytes`
  // bytes are buffered or `timeout` seconds (real time) have passed, and
  // returns the first min(read_bytes, buffered) bytes; fewer or none on
  // time-out. read(0) returns at once. A failure recorded while waiting ends
  // the wait with that failure.
  Bytes read(std::size_t read_bytes, double timeout = 1.0) override;
  // A negative count drops everything buffered now, without waiting.
  // Otherwise waits (no time-out) until that many bytes are buffered and drops
  // them; throws Error when the count can never be reached (above the ring's
  // capacity, or no receive thread left to deliver), or the recorded failure.
  // Logs "Discard %d bytes data!" when it dropped anything.
  void discard(long long discard_bytes) override;
  bool cmd_inquiry(const std::string& cmd_str) override;
  IoctlValue ioctl(const std::string& cmd_str, const IoctlArgs& para = {}) override;
  bool connection() const override { return connection_.load(std::memory_order_acquire); }

  // Receive-thread state, for callers and tests.
  bool rx_thread_running() const;   // the run event
  bool rx_thread_transfer() const;  // the transfer event
  bool rx_thread_started() const;
  bool rx_thread_ended() const;     // the thread body has returned
  // The recorded failure, if any ("COM PORT DISCONNECT", or the text of an
  // exception that ended the receive thread). Never cleared.
  std::optional<Error> rx_failure() const;

  std::size_t buffered() const { return ring_.buffered(); }
  const RxRing& ring() const { return ring_; }

  Logger& LOG;  // not owned; must outlive the transport

 protected:
  explicit RingTransport(Logger& log);

  // One pass of the receive loop: get the next chunk from the device and
  // store it with store_received. Called repeatedly in the receive thread
  // while the run and transfer events are set. It should return promptly
  // after wake_receive_step, or block only for a bounded time. An exception
  // ends the thread and is recorded as the transport's failure.
  virtual void receive_step() = 0;
  // Called from pause_rx_thread and stop_rx_thread (any thread) so that a
  // receive_step blocked on the device returns. Default: nothing.
  virtual void wake_receive_step() {}

  // Receive thread only. Stores `chunk`, waiting for room while the ring is
  // full. Returns the number of bytes stored: all of them, unless a pause or
  // a stop ended the wait; the caller logs the rest as dropped.
  std::size_t store_received(ByteView chunk);
  // Receive thread only. Sleeps up to `seconds` (real time); returns early,
  // with false, when the thread is paused or stopped.
  bool rx_idle_wait(double seconds);

  // The ring read of read() with the count that the wait ended with, for
  // transports that log it. Throws the recorded failure first.
  struct RingRead {
    Bytes data;
    std::size_t buffered = 0;
  };
  RingRead read_ring(std::size_t read_bytes, double timeout);

  // The events. pause_rx_thread clears the transfer event, wakes the step,
  // and (called from another thread) returns only once the receive thread is
  // outside receive_step, so the caller may then close the device under it.
  // stop_rx_thread clears the run event, then sets the transfer event.
  void pause_rx_thread();
  void resume_rx_thread();
  void stop_rx_thread();
  // Waits for the receive thread to end (after stop_rx_thread). Idempotent.
  // A derived class must call stop_rx_thread and join_rx_thread first thing
  // in its destructor: the thread calls its virtual receive_step.
  void join_rx_thread();

  // Records a failure for read to raise; the first one recorded stays.
  void record_failure(const std::string& text, const std::string& kind = "Exception");
  void set_connection(bool on) { connection_.store(on, std::memory_order_release); }

  // Commands of ioctl, by lower-case name. Holds "discard" and "cmd_inquiry";
  // a derived constructor adds its own.
  std::map<std::string, Command> ioctl_cmd_dict;

  // Argument `i` of command `cmd` as a number or a text; throws Error
  // ("ValueError") naming the command when it is missing or of another kind.
  static long long int_arg(const IoctlArgs& para, std::size_t i, std::string_view cmd);
  static std::string text_arg(const IoctlArgs& para, std::size_t i, std::string_view cmd);

 private:
  void run();
  bool has_failure_locked() const { return failure_.has_value(); }
  [[noreturn]] void throw_failure_locked() const;

  RxRing ring_;
  std::atomic<bool> connection_{false};

  mutable std::mutex mu_;            // guards everything below
  std::condition_variable data_cv_;  // consumer waits: bytes stored, failure, thread end
  std::condition_variable room_cv_;  // producer waits: bytes consumed, pause, stop
  std::condition_variable event_cv_; // thread waits for transfer; pause waits for !in_step_
  bool running_ = true;   // the run event
  bool transfer_ = false; // the transfer event
  bool in_step_ = false;
  bool started_ = false;
  bool ended_ = false;
  std::optional<Error> failure_;
  std::thread thread_;
};

}  // namespace vrdl

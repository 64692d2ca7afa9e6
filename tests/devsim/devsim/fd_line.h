// FdLine: the device's end of a byte stream on a file descriptor, the master
// side of a pseudo-terminal or a connected socket. serve() is the device's
// thread: it hands the host's bytes to the device and writes what the device
// pushed, in order, each delayed push at its time.
//
// Rate model (pseudo-terminals): the master side reports the settings of
// the slave, that is the rate the host set. Bytes that cross while the
// host's rate differs from the device's arrive garbled, both ways, as on a
// real line: a host that did not follow a rate change, or a device that did
// not, loses the link. A byte the device sends counts at the rate it was
// sent at. Pacing: the device's bytes leave at 10 bits per byte at that
// rate, and the host's bytes are taken in at 10 bits per byte at the
// device's rate (a host that writes faster waits on the full terminal).
//
// push() and set_device_baudrate() may be called from any thread; serve()
// runs in one thread at a time.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

#include "core/bytes.h"
#include "devsim/device_line.h"

namespace vrdl::devsim {

class SimDevice;

class FdLine : public DeviceLine {
 public:
  struct Options {
    bool pace = false;
    bool model_rate = false;  // the descriptor is a pseudo-terminal master
    // Quiet time after host bytes at which the device is told the line is
    // idle (bytes held back in transparent mode are raw then).
    double idle_after = 0.002;
    // Serving goes on this long once `done` (serve) held, so that the host
    // takes the device's last answer before the line goes away.
    double linger = 0.2;
  };
  enum class End { kStopped, kDone, kClosed };

  explicit FdLine(Options options) : options_(options) {}

  void set_on_host_write(std::function<void(ByteView)> hook) override;
  void push(ByteView bytes, double delay = 0) override;
  void set_device_baudrate(long long baudrate) override;

  // Serves `fd` (not owned; made non-blocking) for `device`, whose line this
  // is. Returns kStopped when `stop_fd` became readable, kDone when `done`
  // returned true, everything queued was written and the linger passed, kClosed when the peer
  // closed the stream, or at once when `gone` returns true (asked whenever
  // `gone_fd`, when given, became readable, and at least every 50 ms): the
  // peer went away, and what is queued is dropped. Bytes queued before the
  // call are dropped: they were meant for an earlier peer. Throws Error on a
  // failing descriptor.
  End serve(int fd, SimDevice& device, int stop_fd, const std::function<bool()>& done,
            const std::function<bool()>& gone = {}, int gone_fd = -1);

  // A byte as it arrives across a rate mismatch.
  static std::uint8_t garble(std::uint8_t b) { return static_cast<std::uint8_t>(b ^ 0x5A); }

 private:
  using steady = std::chrono::steady_clock;
  struct Chunk {
    Bytes data;
    std::size_t taken = 0;
    steady::time_point ready_at;
    long long rate = 0;  // the device's rate when it was pushed
  };
  // The host's rate, or 0 when the descriptor tells none.
  long long host_rate(int fd) const;
  // Writes what is due; sets `wake` to when more is due (or leaves it) and
  // `want_out` when the descriptor is full.
  void write_due(int fd, steady::time_point now, steady::time_point& wake, bool& want_out);

  const Options options_;
  std::mutex mu_;
  std::function<void(ByteView)> hook_;
  std::deque<Chunk> queue_;
  long long device_rate_ = 115200;
  steady::time_point next_free_{};  // pacing: when the line is free again
  steady::time_point rx_free_{};    // pacing: when the next host bytes may be taken (serve's thread only)
  bool rx_backlog_ = false;         // pacing: the last read took all it asked for
};

}  // namespace vrdl::devsim

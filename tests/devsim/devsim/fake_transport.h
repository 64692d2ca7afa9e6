// FakeTransport: an in-process Transport between the host code under test and
// a simulated device. Host writes are recorded and handed, in the writing
// thread, to the device hook; what the device sends goes into a byte queue
// that read() drains with the transport's time-out semantics (wait until
// enough bytes are there or the time-out passes, then return what is there).
// The wait is a condition-variable wait in real time; time_scale shortens
// every read time-out so that tests of silent devices need not wait seconds.
//
// Thread safety: device output (push) may come from any thread; read and
// write are called by the host thread. Inspection calls are safe anywhere.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "devsim/device_line.h"
#include "iface/transport.h"

namespace vrdl::devsim {

class FakeTransport : public Transport, public DeviceLine {
 public:
  // One read call as the host made it.
  struct ReadCall {
    std::size_t requested = 0;
    double timeout = 0;
    std::size_t returned = 0;
  };
  struct IoctlCall {
    std::string cmd;
    IoctlArgs para;
  };

  explicit FakeTransport(bool reliable = false) : reliable_(reliable) {}

  // --- device side -----------------------------------------------------------
  // `hook` receives every host write, in the host's thread, after it is
  // recorded; it may push() from inside. Set by the device model (empty: none).
  void set_on_host_write(std::function<void(ByteView)> hook) override;
  // Queues bytes for the host, readable `delay` seconds (real time) from now.
  // Bytes keep their order: later pushes wait behind a delayed one.
  void push(ByteView bytes, double delay = 0) override;
  // Each hook call is one host write.
  bool keeps_write_boundaries() const override { return true; }
  // The device's own rate, as it last set it (0: never set).
  void set_device_baudrate(long long baudrate) override;
  long long device_baudrate() const;

  // --- test controls -----------------------------------------------------------
  // Every read time-out is multiplied by this (1.0: as asked).
  void set_time_scale(double scale);
  // Off: writes and reads are not recorded (long benchmark runs).
  void set_recording(bool on);
  // What "state_inquiry" answers (the device is there).
  void set_present(bool present);
  // A transport of the host: what sdk_reliable() reports (false, as the
  // serial and USB transports), what connect_com() returns (true), and the
  // connect_type() it reports (empty: "USB" when reliable, else "UART";
  // "BLUETOOTH" for a host's Bluetooth transport).
  void set_sdk_reliable(bool on);
  void set_connect_result(bool ok);
  void set_connect_type(std::string type);
  int connect_calls() const;  // connect_com() calls so far

  // --- inspection ----------------------------------------------------------------
  std::vector<Bytes> writes() const;  // each host write, in order
  Bytes written() const;              // all host writes joined
  void clear_writes();
  std::vector<ReadCall> reads() const;
  std::vector<IoctlCall> ioctls() const;
  std::size_t pending() const;  // device bytes not yet read (delayed ones included)

  // --- Transport ----------------------------------------------------------------------
  OpenResult open_port() override;
  void start() override {}
  bool connect_com() override;
  Bytes read(std::size_t read_bytes, double timeout = 1.0) override;
  long long write(ByteView data) override;
  void discard(long long discard_bytes) override;
  bool cmd_inquiry(const std::string& cmd_str) override;
  IoctlValue ioctl(const std::string& cmd_str, const IoctlArgs& para = {}) override;
  void exit() override;
  bool reliable() const override { return reliable_; }
  bool connection() const override;
  std::string connect_type() const override;
  bool sdk_reliable() const override;

 private:
  using time_point = std::chrono::steady_clock::time_point;
  struct Chunk {
    Bytes data;
    std::size_t taken = 0;  // bytes of data already read
    time_point ready_at;
  };
  // Bytes at the front of the queue whose time has come.
  std::size_t ready_locked(time_point now) const;
  Bytes take_locked(std::size_t n);

  const bool reliable_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Chunk> queue_;
  double time_scale_ = 1.0;
  bool recording_ = true;
  bool present_ = true;
  bool sdk_reliable_ = false;
  bool connect_result_ = true;
  int connect_calls_ = 0;
  std::string connect_type_;
  bool open_ = false;
  long long device_baudrate_ = 0;
  std::vector<Bytes> writes_;
  std::vector<ReadCall> reads_;
  std::vector<IoctlCall> ioctls_;
  std::function<void(ByteView)> on_host_write_;
};

}  // namespace vrdl::devsim

// DeviceLine: the simulated device's end of the line to the host. What the
// device sends goes out through push(); the host's bytes come in through the
// hook the device installs. Two lines exist: FakeTransport (in-process, the
// host's own Transport) and FdLine (a pseudo-terminal's master side or a
// socket, for the vrdl-devsim program).
#pragma once

#include <functional>

#include "core/bytes.h"

namespace vrdl::devsim {

class DeviceLine {
 public:
  virtual ~DeviceLine() = default;

  // `hook` receives the host's bytes in order, in pieces; empty: none.
  virtual void set_on_host_write(std::function<void(ByteView)> hook) = 0;
  // Queues bytes for the host, readable `delay` seconds (real time) from
  // now. Bytes keep their order: later pushes wait behind a delayed one.
  virtual void push(ByteView bytes, double delay = 0) = 0;
  // The device switched its own line rate (bit/s). Lines that model the
  // rate (pacing, a host left at another rate) take it from here.
  virtual void set_device_baudrate(long long /*baudrate*/) {}
  // True when every hook call is exactly one host write. The device can
  // then tell where the host's writes end, which the transparent stream
  // needs to tell a framed command from raw data.
  virtual bool keeps_write_boundaries() const { return false; }
};

}  // namespace vrdl::devsim

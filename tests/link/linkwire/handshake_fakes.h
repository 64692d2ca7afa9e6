// Test fakes for the connect handshakes: a transport whose waits move a
// FakeClock instead of real time, and a scripted device that plays the
// device's side of both connect handshakes on a FakeTransport.
#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/clock.h"
#include "devsim/fake_transport.h"
#include "devsim/wire.h"
#include "linkwire/linkwire_defs.h"

namespace vrdl {

// Reads return at once (no real waiting). A read that comes back short has
// "waited" its whole time-out: the fake clock moves by it. Every read also
// moves the clock by `per_read`, so that exchanges that never time out still
// take time.
class TimedTransport : public devsim::FakeTransport {
 public:
  TimedTransport(FakeClock& clock, bool reliable = false) : FakeTransport(reliable), clock_(clock) {
    set_time_scale(0);
  }
  Bytes read(std::size_t read_bytes, double timeout = 1.0) override {
    Bytes got = FakeTransport::read(read_bytes, timeout);
    if (got.size() < read_bytes) clock_.advance(seconds(timeout));
    clock_.advance(seconds(per_read));
    return got;
  }
  double per_read = 0;

 private:
  FakeClock& clock_;
};

// The device's side of the handshakes, driven by the host's writes (each
// FakeTransport hook call is one host write: a 6-byte head or response, a
// CRC, a payload, or a connect magic).
//
// Device-initiated: after `magics_before_reset` magics the device "has
// booted" and sends its connect command twice; on the host's response it
// completes the exchange with LINKWIRE_OK, then sends its information 'r'
// and, once that is answered, its open-protocol 'o' for `open_type`.
// Host-initiated: it acknowledges the host's 'c' with `connect_status`,
// sends 'r' after the host's completing response, and answers the host's
// 'o' with `open_status`.
class HandshakeDevice {
 public:
  explicit HandshakeDevice(devsim::FakeTransport& line) : line_(line) {
    line_.set_on_host_write([this](ByteView b) { on_write(b); });
  }
  ~HandshakeDevice() { line_.set_on_host_write(nullptr); }

  // Script.
  int magics_before_reset = 3;
  bool completes_exchange = true;  // answers the host's response to 'c'
  bool sends_info = true;
  bool sends_open = true;
  int open_type = LINKWIRE_TYPE_VRDL;
  int connect_status = LINKWIRE_OK;
  int open_status = LINKWIRE_OK;
  Bytes info = LINKWIRE_INFO_T{.minor_version = 0x21,
                               .major_version = 0x01,
                               .retry_count = 5,
                               .timeout = 1000,
                               .tx_max_payload = 2048,
                               .rx_max_payload = 4096}
                   .encode();

  // What the host did.
  int magics() const {
    std::lock_guard<std::mutex> l(mu_);
    return magics_;
  }
  std::vector<int> host_commands() const {
    std::lock_guard<std::mutex> l(mu_);
    return commands_;
  }
  std::vector<int> host_responses() const {
    std::lock_guard<std::mutex> l(mu_);
    return responses_;
  }
  std::vector<Bytes> host_payloads() const {
    std::lock_guard<std::mutex> l(mu_);
    return payloads_;
  }

 private:
  void send(int command, ByteView payload = {}) {
    line_.push(devsim::encode_packet(UART_PACKET_TYPE_DATA, LINKWIRE_TYPE_FUNDAMENTAL, seq_,
                                     static_cast<std::uint8_t>(command), payload));
    seq_ = (seq_ + 1) % 16;
  }
  void respond(int status) { line_.push(devsim::encode_response(status)); }

  void on_write(ByteView b) {
    std::lock_guard<std::mutex> l(mu_);
    if (b.size() == 16 && std::all_of(b.begin(), b.end(), [](std::uint8_t c) { return c == 'c'; })) {
      if (++magics_ == magics_before_reset) {
        device_initiated_ = true;
        send(UART_CONNECT);
        send(UART_CONNECT);
      }
      return;
    }
    if (b.size() == 6 && b[0] == UART_PACKET_TYPE_RSP) {
      responses_.push_back(b[4]);
      on_host_response();
      return;
    }
    if (b.size() == 6 && b[0] == UART_PACKET_TYPE_DATA) {
      commands_.push_back(b[4]);
      if (b[4] == UART_CONNECT) {
        device_initiated_ = false;
        stage_ = 0;
        respond(connect_status);
      } else if (b[4] == UART_OPEN_PROTOCOL) {
        respond(open_status);
      }
      return;
    }
    if (b.size() != 2) payloads_.emplace_back(b.begin(), b.end());  // the CRC write is not kept
  }

  void on_host_response() {
    // Responses in order: to the connect exchange, to 'r', to 'o'.
    switch (stage_++) {
      case 0:
        if (device_initiated_ && completes_exchange) respond(LINKWIRE_OK);
        if (sends_info && (completes_exchange || !device_initiated_)) send(UART_REPORT_PROTOCOL_INFO, info);
        break;
      case 1:
        if (device_initiated_ && sends_open) {
          Bytes type = {static_cast<std::uint8_t>(open_type)};
          send(UART_OPEN_PROTOCOL, type);
        }
        break;
      default:
        break;
    }
  }

  devsim::FakeTransport& line_;
  mutable std::mutex mu_;
  int magics_ = 0;
  int stage_ = 0;
  int seq_ = 0;
  bool device_initiated_ = false;
  std::vector<int> commands_;
  std::vector<int> responses_;
  std::vector<Bytes> payloads_;
};

}  // namespace vrdl

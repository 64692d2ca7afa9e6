// FuzzTransport: a Transport that plays back a fixed byte string as the
// device's output and swallows every host write. A read that finds fewer
// bytes than asked moves the fake process clock on by its time-out, as a
// real read would have waited that long, so that every wait of the link ends
// at once when the input is used up and each input runs in microseconds.
#pragma once

#include <algorithm>
#include <string>

#include "core/bytes.h"
#include "core/clock.h"
#include "iface/transport.h"

namespace vrdl::fuzz {

class FuzzTransport : public Transport {
 public:
  FuzzTransport(ByteView device_output, FakeClock& clock, bool reliable)
      : data_(device_output), clock_(clock), reliable_(reliable) {}

  OpenResult open_port() override { return {true, ""}; }
  void start() override {}
  bool connect_com() override { return true; }
  Bytes read(std::size_t read_bytes, double timeout = 1.0) override {
    const std::size_t n = std::min(read_bytes, data_.size() - pos_);
    Bytes out(data_.begin() + static_cast<std::ptrdiff_t>(pos_),
              data_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    if (n < read_bytes) clock_.advance(seconds(std::max(timeout, 0.001)));
    return out;
  }
  long long write(ByteView data) override { return static_cast<long long>(data.size()); }
  void discard(long long discard_bytes) override {
    const std::size_t left = data_.size() - pos_;
    pos_ += discard_bytes < 0 ? left : std::min(left, static_cast<std::size_t>(discard_bytes));
  }
  bool cmd_inquiry(const std::string&) override { return true; }
  IoctlValue ioctl(const std::string& cmd_str, const IoctlArgs& = {}) override {
    if (cmd_str == "state_inquiry") return true;
    return std::monostate{};
  }
  void exit() override {}
  bool reliable() const override { return reliable_; }
  bool connection() const override { return true; }
  std::string connect_type() const override { return reliable_ ? "USB" : "UART"; }

 private:
  ByteView data_;
  std::size_t pos_ = 0;
  FakeClock& clock_;
  bool reliable_;
};

}  // namespace vrdl::fuzz

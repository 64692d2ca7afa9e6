// WireFaultShim: a Transport that sits between the host code and another
// transport (the in-process FakeTransport) and damages the byte stream as a
// noisy line would: a host byte dropped or sent twice, a device byte dropped,
// sent twice or flipped. Faults are armed one at a time and each is used up
// by the next host write, or the next read that returns bytes; where in the
// bytes it strikes comes from the shim's own seeded generator, so a run is
// repeatable from its seed. The line can also be cut in the middle of a host
// write (the device is unplugged): the transport then reports the
// disconnect as a real one does.
//
// `inner` must outlive the shim. Single-threaded, like the host code it serves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "iface/transport.h"

namespace vrdl::campaign {

enum class WireFault { drop_byte, dup_byte, flip_byte };

class WireFaultShim : public Transport {
 public:
  WireFaultShim(Transport& inner, std::uint32_t seed) : inner_(inner), rng_(seed) {}

  // Runs before each host write is passed on, with the write's number from 0;
  // it may arm faults (also for that very write) or make the device act.
  std::function<void(std::size_t write_index)> before_write;

  // The next host write loses one byte or carries one twice (flip_byte
  // flips one bit of a byte).
  void arm_host(WireFault fault) { host_faults_.push_back(fault); }
  // The next read that returns bytes has one dropped, doubled or flipped.
  void arm_device(WireFault fault) { device_faults_.push_back(fault); }
  // The next host write reaches the device only in part (its first
  // `keep` bytes, at most all but the last), then the device is gone: that
  // write and every later read, write and discard throw the transport's
  // disconnect error ("DEVICE DISCONNECT" on USB, else "COM PORT
  // DISCONNECT") and connection() is false. Counts as one fault used.
  void cut_at_next_write(std::size_t keep) { cut_keep_ = keep; }
  bool cut() const { return lost_; }
  // Faults armed and used up so far.
  std::size_t used() const { return used_; }
  std::size_t writes() const { return writes_; }

  OpenResult open_port() override { return inner_.open_port(); }
  void start() override { inner_.start(); }
  bool connect_com() override { return inner_.connect_com(); }
  Bytes read(std::size_t read_bytes, double timeout = 1.0) override;
  long long write(ByteView data) override;
  void discard(long long discard_bytes) override;
  bool cmd_inquiry(const std::string& cmd_str) override { return inner_.cmd_inquiry(cmd_str); }
  IoctlValue ioctl(const std::string& cmd_str, const IoctlArgs& para = {}) override {
    return inner_.ioctl(cmd_str, para);
  }
  void exit() override { inner_.exit(); }
  bool reliable() const override { return inner_.reliable(); }
  bool connection() const override { return !lost_ && inner_.connection(); }
  std::string connect_type() const override { return inner_.connect_type(); }
  bool sdk_reliable() const override { return inner_.sdk_reliable(); }

 private:
  // Applies `fault` at a random place of `bytes` (not empty).
  void damage(Bytes& bytes, WireFault fault);
  [[noreturn]] void disconnected() const;

  Transport& inner_;
  std::mt19937 rng_;
  std::deque<WireFault> host_faults_;
  std::deque<WireFault> device_faults_;
  // Device bytes already received but not yet handed to the host: the
  // surplus of a doubled byte, which the next read returns first.
  Bytes held_;
  std::optional<std::size_t> cut_keep_;
  bool lost_ = false;
  std::size_t used_ = 0;
  std::size_t writes_ = 0;
};

}  // namespace vrdl::campaign

// UsbBootGate: a device attached over USB that is not yet in download mode.
// It sits between the device's line and the simulated device and answers the
// host's USB mode switch itself: 31-byte command blocks ("USBC", vendor
// opcode 0xCD) with the subcode 0x13 (the stub of the block's length follows
// and is kept) or 0x20 (run the stub), each answered with a 13-byte status
// block ("USBS", status byte 12). Once the stub runs, every later byte goes
// to the device, which is reset first: the stub serves download mode.
//
// A block that is not a well-formed vendor command, or a run before any stub
// was loaded, is answered with status 1 and the gate stays closed. The gate
// never opens again once open, until rearm().
//
// Thread safety: the line calls the hook from one thread at a time; the
// inspection calls take the same lock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include "core/bytes.h"
#include "devsim/device_line.h"

namespace vrdl::devsim {

class UsbBootGate : public DeviceLine {
 public:
  // `line` must outlive the gate; the device is made on the gate.
  explicit UsbBootGate(DeviceLine& line);

  // Called once the stub runs, before the device sees any byte: the stub,
  // the address it was loaded at and the one it runs at.
  void on_switch(std::function<void(ByteView stub, std::uint32_t load_addr, std::uint32_t run_addr)> hook);
  void set_trace(std::function<void(std::string_view)> hook);

  bool switched() const;
  Bytes stub() const;
  // Back to the state before a switch (a power cycle).
  void rearm();

  // --- DeviceLine ------------------------------------------------------------
  void set_on_host_write(std::function<void(ByteView)> hook) override;
  void push(ByteView bytes, double delay = 0) override { line_.push(bytes, delay); }
  void set_device_baudrate(long long baudrate) override { line_.set_device_baudrate(baudrate); }
  bool keeps_write_boundaries() const override { return line_.keeps_write_boundaries(); }

  static constexpr std::size_t kBlockSize = 31;
  static constexpr std::size_t kStatusSize = 13;

 private:
  void on_line_bytes(ByteView bytes);
  // One whole command block; returns the status to answer, or -1 when the
  // answer waits for the stub's bytes.
  int command(ByteView block);
  void answer(std::uint8_t status, ByteView block);

  DeviceLine& line_;
  mutable std::mutex mu_;
  std::function<void(ByteView)> device_hook_;
  std::function<void(ByteView, std::uint32_t, std::uint32_t)> switch_hook_;
  std::function<void(std::string_view)> trace_;
  bool switched_ = false;
  Bytes block_;                 // a command block not yet whole
  Bytes pending_block_;         // the download block whose stub is arriving
  std::size_t stub_wanted_ = 0; // stub bytes still to come
  Bytes stub_;
  std::uint32_t load_addr_ = 0;
  bool have_stub_ = false;
};

}  // namespace vrdl::devsim

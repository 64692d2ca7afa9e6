/*
 * Stands between the line and the device and keeps host bytes from the device until a stub has
 * been loaded and run. Host bytes are gathered into command blocks of fixed size; a download block
 * turns the bytes after it into the stub, and a run block opens the gate. From then on bytes go to
 * the device hook unchanged, until rearm closes the gate again. The mutex is released around the
 * switch and device hooks, so these may call back into the gate.
 */
#include "devsim/usb_boot_gate.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace vrdl::devsim {

namespace {
constexpr std::uint8_t kOpcode = 0xCD;
constexpr std::uint8_t kSubDownload = 0x13;
constexpr std::uint8_t kSubRun = 0x20;

// The size is compared first, which keeps the indexing within the block.
bool is_vendor_block(ByteView b) {
  return b.size() == UsbBootGate::kBlockSize && b[0] == 'U' && b[1] == 'S' && b[2] == 'B' && b[3] == 'C' &&
         b[15] == kOpcode;
}
}  // namespace

UsbBootGate::UsbBootGate(DeviceLine& line) : line_(line) {
  line_.set_on_host_write([this](ByteView bytes) { on_line_bytes(bytes); });
}

void UsbBootGate::on_switch(std::function<void(ByteView, std::uint32_t, std::uint32_t)> hook) {
  std::lock_guard<std::mutex> l(mu_);
  switch_hook_ = std::move(hook);
}

// The trace hook is called with the mutex held, so it must not call back into the gate.
void UsbBootGate::set_trace(std::function<void(std::string_view)> hook) {
  std::lock_guard<std::mutex> l(mu_);
  trace_ = std::move(hook);
}

bool UsbBootGate::switched() const {
  std::lock_guard<std::mutex> l(mu_);
  return switched_;
}

Bytes UsbBootGate::stub() const {
  std::lock_guard<std::mutex> l(mu_);
  return stub_;
}

// Drops a half-received block or stub as well, so the next byte starts a new command block. The
// hooks stay in place.
void UsbBootGate::rearm() {
  std::lock_guard<std::mutex> l(mu_);
  switched_ = false;
  block_.clear();
  pending_block_.clear();
  stub_wanted_ = 0;
  stub_.clear();
  have_stub_ = false;
}

void UsbBootGate::set_on_host_write(std::function<void(ByteView)> hook) {
  std::lock_guard<std::mutex> l(mu_);
  device_hook_ = std::move(hook);
}

// Takes writes cut at any point: one write may end inside a block or hold a block, a stub and
// device data together. What is incomplete stays in block_ or stub_ for the next call.
void UsbBootGate::on_line_bytes(ByteView bytes) {
  std::unique_lock<std::mutex> l(mu_);
  std::size_t pos = 0;
  while (pos < bytes.size() && !switched_) {
    if (stub_wanted_ > 0) {
      const std::size_t n = std::min(stub_wanted_, bytes.size() - pos);
      stub_.insert(stub_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                   bytes.begin() + static_cast<std::ptrdiff_t>(pos + n));
      pos += n;
      stub_wanted_ -= n;
      if (stub_wanted_ == 0) {
        have_stub_ = true;
        if (trace_) trace_(fmt::format("usb boot: stub of {} bytes for 0x{:08x}", stub_.size(), load_addr_));
        // The download is answered only now that the whole stub is in, with the tag of the block
        // that announced it.
        answer(0, pending_block_);
      }
      continue;
    }
    const std::size_t n = std::min(kBlockSize - block_.size(), bytes.size() - pos);
    block_.insert(block_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                  bytes.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
    if (block_.size() < kBlockSize) continue;
    const Bytes block = std::move(block_);
    block_.clear();
    const int status = command(block);
    // A negative status means that the answer comes later.
    if (status >= 0) answer(static_cast<std::uint8_t>(status), block);
    if (switched_) {
      // Copied while the lock is held, because rearm() may clear the stub once it is released. The
      // answer to the run block is already on the line when the hook runs.
      auto hook = switch_hook_;
      const Bytes stub = stub_;
      const std::uint32_t load = load_addr_;
      const std::uint32_t run = get_le32(&block[24]);
      l.unlock();
      if (hook) hook(stub, load, run);
      l.lock();
    }
  }
  // The rest of the write that opened the gate belongs to the device. If the switch hook rearmed
  // the gate, the loop has gone on reading blocks instead.
  if (pos < bytes.size() && switched_) {
    auto hook = device_hook_;
    l.unlock();
    if (hook) hook(bytes.subspan(pos));
  }
}

// Returns 0 for accepted, 1 for refused, and -1 when the answer must wait for the stub. The caller
// sends the answer.
int UsbBootGate::command(ByteView block) {
  if (!is_vendor_block(block)) {
    if (trace_) trace_("usb boot: not a vendor command block");
    return 1;
  }
  const std::uint8_t sub = block[16];
  if (sub == kSubDownload) {
    const std::uint32_t length = get_le32(&block[20]);
    load_addr_ = get_le32(&block[24]);
    // A new download discards the earlier stub even when it is refused for a length of zero, so a
    // run after that is refused too.
    stub_.clear();
    have_stub_ = false;
    if (length == 0) return 1;
    stub_wanted_ = length;
    pending_block_.assign(block.begin(), block.end());
    return -1;
  }
  if (sub == kSubRun) {
    if (!have_stub_) {
      if (trace_) trace_("usb boot: run without a stub");
      return 1;
    }
    if (trace_) trace_(fmt::format("usb boot: run at 0x{:08x}", get_le32(&block[24])));
    switched_ = true;
    return 0;
  }
  if (trace_) trace_(fmt::format("usb boot: unknown subcode 0x{:02x}", sub));
  return 1;
}

// Builds a status block of kStatusSize bytes; those not set here stay zero.
void UsbBootGate::answer(std::uint8_t status, ByteView block) {
  Bytes reply(kStatusSize, 0);
  reply[0] = 'U';
  reply[1] = 'S';
  reply[2] = 'B';
  reply[3] = 'S';
  // The tag of the block answered, as the transport's status block carries it.
  if (block.size() >= 8) std::copy(block.begin() + 4, block.begin() + 8, reply.begin() + 4);
  reply[12] = status;
  line_.push(reply);
}

}  // namespace vrdl::devsim

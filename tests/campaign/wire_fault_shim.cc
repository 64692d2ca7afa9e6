/*
 * Passes host traffic to the inner transport and alters it by taking armed faults from the front
 * of two queues, one per direction. Writes, reads and discards first check `lost_`, which a cut
 * sets for good, and throw once it is set. Both directions share one generator, so the order of
 * calls also decides where each fault strikes.
 */
#include "wire_fault_shim.h"

#include <algorithm>

#include "core/error.h"

namespace vrdl::campaign {

void WireFaultShim::damage(Bytes& bytes, WireFault fault) {
  // Needs a non-empty buffer: size() - 1 would wrap at size 0, so write() and read() check first.
  std::uniform_int_distribution<std::size_t> where(0, bytes.size() - 1);
  const std::size_t i = where(rng_);
  const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(i);
  switch (fault) {
    case WireFault::drop_byte:
      bytes.erase(at);
      break;
    case WireFault::dup_byte:
      bytes.insert(at, bytes[i]);
      break;
    case WireFault::flip_byte:
      bytes[i] ^= static_cast<std::uint8_t>(1u << std::uniform_int_distribution<int>(0, 7)(rng_));
      break;
  }
  ++used_;
}

void WireFaultShim::disconnected() const {
  throw Error(inner_.connect_type() == "USB" ? "DEVICE DISCONNECT" : "COM PORT DISCONNECT", "IOError");
}

long long WireFaultShim::write(ByteView data) {
  if (lost_) disconnected();
  if (before_write) before_write(writes_);
  ++writes_;
  if (cut_keep_ && !data.empty()) {
    // At least one byte is lost: a keep of 10 with 4 bytes of data sends 3.
    const std::size_t keep = std::min(*cut_keep_, data.size() - 1);
    if (keep > 0) inner_.write(data.first(keep));
    cut_keep_.reset();
    lost_ = true;
    ++used_;
    disconnected();
  }
  if (host_faults_.empty() || data.empty()) return inner_.write(data);
  Bytes bytes(data.begin(), data.end());
  damage(bytes, host_faults_.front());
  host_faults_.pop_front();
  inner_.write(bytes);
  // The host's own count: a line does not tell the sender what it lost.
  return static_cast<long long>(data.size());
}

Bytes WireFaultShim::read(std::size_t read_bytes, double timeout) {
  if (lost_) disconnected();
  Bytes out;
  const std::size_t from_held = std::min(read_bytes, held_.size());
  out.assign(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(from_held));
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(from_held));
  if (out.size() < read_bytes) {
    Bytes more = inner_.read(read_bytes - out.size(), timeout);
    out.insert(out.end(), more.begin(), more.end());
  }
  if (!device_faults_.empty() && !out.empty()) {
    damage(out, device_faults_.front());
    device_faults_.pop_front();
    if (out.size() > read_bytes) {  // the doubled byte pushed the last one out
      // Goes ahead of bytes still held, which are later in the stream. Reading 4 of A B C D with B
      // doubled returns A B B C and holds D.
      held_.insert(held_.begin(), out.back());
      out.pop_back();
    }
  }
  return out;
}

void WireFaultShim::discard(long long discard_bytes) {
  if (lost_) disconnected();
  if (discard_bytes < 0) {
    held_.clear();
    inner_.discard(discard_bytes);
    return;
  }
  // Held bytes are the oldest, so they go first: with 1 held, discarding 5 passes on 4.
  const std::size_t n = std::min(held_.size(), static_cast<std::size_t>(discard_bytes));
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
  if (static_cast<long long>(n) < discard_bytes) inner_.discard(discard_bytes - static_cast<long long>(n));
}

}  // namespace vrdl::campaign

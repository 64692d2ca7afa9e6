/*
 * Separates link packets from raw data in a transparent stream, where either may come at any
 * point. Bytes that could begin a packet are held in hold_ and judged again as each new one
 * arrives, until they prove to be a whole packet or cannot be one. Only fundamental packets and
 * responses count as packets; the rest comes out as raw data in the order it arrived. The caller
 * releases held bytes when it knows that no more will follow.
 */
#include "devsim/transparent_splitter.h"

#include <algorithm>

#include "devsim/wire.h"
#include "linkwire/linkwire_defs.h"

namespace vrdl::devsim {

namespace {
bool may_start(std::uint8_t b) { return b == UART_PACKET_TYPE_DATA || b == UART_PACKET_TYPE_RSP; }
}  // namespace

// Judges the packet that would start at hold_[0], so hold_ must not be empty. Each test runs as
// soon as its bytes are there, which lets raw data go early. Only a kFrame verdict sets
// frame_len_.
TransparentSplitter::Verdict TransparentSplitter::judge() {
  const std::size_t n = hold_.size();
  const std::uint8_t type = hold_[0];
  if (type == UART_PACKET_TYPE_DATA) {
    if (n >= 2 && (hold_[1] >> 4) != LINKWIRE_TYPE_FUNDAMENTAL) return Verdict::kRaw;
  } else if (type == UART_PACKET_TYPE_RSP) {
    // A response has zeros in bytes 1 to 3, so one other value there settles it before the head is
    // complete.
    for (std::size_t i = 1; i < std::min<std::size_t>(n, 4); ++i)
      if (hold_[i] != 0) return Verdict::kRaw;
  } else {
    return Verdict::kRaw;
  }
  if (n < UART_PACKET_HEAD_LEN) return Verdict::kMaybe;
  if (head_crc8(hold_) != hold_[5]) return Verdict::kRaw;
  const std::size_t len = get_le16(&hold_[2]);
  // Limits how much raw data a chance match of the head checksum can hold back.
  if (len > kMaxCommandPayload) return Verdict::kRaw;
  // A payload brings a two-byte checksum with it: a length of 10 adds 12 bytes to the head, a
  // length of 0 adds none.
  const std::size_t total = UART_PACKET_HEAD_LEN + (len ? 2 + len : 0);
  if (n < total) return Verdict::kMaybe;
  if (len != 0) {
    const ByteView payload(hold_.data() + UART_PACKET_HEAD_LEN + 2, len);
    if (get_le16(&hold_[UART_PACKET_HEAD_LEN]) != payload_crc16(payload)) return Verdict::kRaw;
  }
  frame_len_ = total;
  return Verdict::kFrame;
}

// Gives up the first byte in any case, then all bytes up to the next possible start. Each call
// therefore shortens hold_, and the loop in settle() comes to an end.
void TransparentSplitter::shed(Bytes& raw) {
  auto end = std::find_if(hold_.begin() + 1, hold_.end(), may_start);
  raw.insert(raw.end(), hold_.begin(), end);
  hold_.erase(hold_.begin(), end);
}

// Valid only straight after a kFrame verdict, whose frame_len_ it uses.
Frame TransparentSplitter::take_frame() {
  Frame f;
  f.head = UART_PACKET_HEAD_T::decode(hold_.data());
  f.wire.assign(hold_.begin(), hold_.begin() + static_cast<std::ptrdiff_t>(frame_len_));
  if (frame_len_ > UART_PACKET_HEAD_LEN)
    f.payload.assign(f.wire.begin() + UART_PACKET_HEAD_LEN + 2, f.wire.end());
  hold_.erase(hold_.begin(), hold_.begin() + static_cast<std::ptrdiff_t>(frame_len_));
  return f;
}

// Repeats because the bytes left after shedding start a new candidate, which may be raw as well or
// already complete.
void TransparentSplitter::settle(Bytes& raw, std::optional<Frame>& frame) {
  while (!hold_.empty()) {
    switch (judge()) {
      case Verdict::kMaybe:
        return;
      case Verdict::kFrame:
        frame = take_frame();
        return;
      case Verdict::kRaw:
        shed(raw);
        break;
    }
  }
}

// Returns how many bytes were used and stops right after a packet, so the caller can act on it
// before the rest is read, perhaps in another mode.
std::size_t TransparentSplitter::feed_one(ByteView bytes, Bytes& raw, std::optional<Frame>& frame) {
  frame.reset();
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (hold_.empty()) {
      // Bulk data: everything up to the next possible packet start is raw.
      auto start = std::find_if(bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.end(), may_start);
      const auto j = static_cast<std::size_t>(start - bytes.begin());
      raw.insert(raw.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i), start);
      i = j;
      if (i == bytes.size()) break;
    }
    hold_.push_back(bytes[i++]);
    settle(raw, frame);
    if (frame) return i;
  }
  return i;
}

Bytes TransparentSplitter::release(bool all) {
  Bytes raw;
  // Without all, a complete head stays held, since its payload may come in a later write.
  if (hold_.empty() || (!all && hold_.size() >= UART_PACKET_HEAD_LEN)) return raw;
  // Whatever is left after the first byte is shorter still, so it cannot
  // hold a whole packet: all of it is raw.
  raw = std::move(hold_);
  hold_.clear();
  return raw;
}

Bytes TransparentSplitter::reset() {
  Bytes held = std::move(hold_);
  hold_.clear();
  return held;
}

}  // namespace vrdl::devsim

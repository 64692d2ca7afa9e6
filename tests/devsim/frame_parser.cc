/*
 * Cuts a byte stream into frames, however the bytes are split over calls. While hunting, bytes
 * gather in a window until they form a valid head; the parser then collects the announced body,
 * checks it and returns to hunting. Bytes that belong to no head end up in the stray list.
 */
#include "devsim/frame_parser.h"

#include <algorithm>

#include "devsim/wire.h"

namespace vrdl::devsim {

namespace {
bool packet_type_byte(std::uint8_t b) {
  return b == UART_PACKET_TYPE_DATA || b == UART_PACKET_TYPE_ISO || b == UART_PACKET_TYPE_RSP;
}
}  // namespace

// Returns true only for a frame that is complete with its head. A failed check drops one byte, not
// six, so a real head that begins inside the window is still found.
bool FrameParser::hunt(std::optional<Frame>& out) {
  while (window_.size() >= UART_PACKET_HEAD_LEN) {
    if (packet_type_byte(window_[0]) && head_crc8(window_) == window_[5]) {
      current_ = Frame{};
      current_.head = UART_PACKET_HEAD_T::decode(window_.data());
      current_.wire.assign(window_.begin(), window_.begin() + UART_PACKET_HEAD_LEN);
      window_.erase(window_.begin(), window_.begin() + UART_PACKET_HEAD_LEN);
      if (current_.head.payload_len == 0) {
        out = std::move(current_);
        return true;
      }
      in_body_ = true;
      // The two extra bytes are the checksum ahead of the payload: a length of 3 means 5 more
      // bytes.
      body_need_ = 2 + current_.head.payload_len;
      body_.clear();
      return false;
    }
    stray_.push_back(window_[0]);
    window_.erase(window_.begin());
  }
  return false;
}

// Stops right after a frame and returns the bytes used, so a caller can act on it before the rest
// is parsed.
std::size_t FrameParser::feed_one(ByteView bytes, std::optional<Frame>& out) {
  out.reset();
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (in_body_) {
      const std::size_t k = std::min(body_need_, bytes.size() - i);
      body_.insert(body_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                   bytes.begin() + static_cast<std::ptrdiff_t>(i + k));
      i += k;
      body_need_ -= k;
      if (body_need_ == 0) {
        in_body_ = false;
        current_.wire.insert(current_.wire.end(), body_.begin(), body_.end());
        current_.payload.assign(body_.begin() + 2, body_.end());
        // A wrong checksum still yields the frame, marked as bad, so that the receiver can answer
        // it.
        current_.payload_ok = get_le16(body_.data()) == payload_crc16(current_.payload);
        out = std::move(current_);
        return i;
      }
      continue;
    }
    // Adding single bytes keeps the window at six or fewer, so it is empty once a body starts.
    window_.push_back(bytes[i++]);
    if (hunt(out)) return i;
  }
  return i;
}

void FrameParser::feed(ByteView bytes, std::vector<Frame>& out) {
  while (!bytes.empty()) {
    std::optional<Frame> frame;
    const std::size_t used = feed_one(bytes, frame);
    if (frame) out.push_back(std::move(*frame));
    bytes = bytes.subspan(used);
  }
}

// Returns the bytes of an unfinished head or frame in order of arrival. The stray list is kept.
Bytes FrameParser::reset() {
  Bytes held = window_;
  if (in_body_) {
    held = current_.wire;
    held.insert(held.end(), body_.begin(), body_.end());
  }
  window_.clear();
  body_.clear();
  in_body_ = false;
  body_need_ = 0;
  current_ = Frame{};
  return held;
}

}  // namespace vrdl::devsim

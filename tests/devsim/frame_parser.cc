#include "devsim/frame_parser.h"

#include <algorithm>

#include "devsim/wire.h"

namespace vrdl::devsim {

namespace {
bool packet_type_byte(std::uint8_t b) {
  return b == UART_PACKET_TYPE_DATA || b == UART_PACKET_TYPE_ISO || b == UART_PACKET_TYPE_RSP;
}
}  // namespace

void FrameParser::hunt(std::vector<Frame>& out) {
  while (window_.size() >= UART_PACKET_HEAD_LEN) {
    if (packet_type_byte(window_[0]) && head_crc8(window_) == window_[5]) {
      current_ = Frame{};
      current_.head = UART_PACKET_HEAD_T::decode(window_.data());
      current_.wire.assign(window_.begin(), window_.begin() + UART_PACKET_HEAD_LEN);
      window_.erase(window_.begin(), window_.begin() + UART_PACKET_HEAD_LEN);
      if (current_.head.payload_len == 0) {
        out.push_back(std::move(current_));
        continue;
      }
      in_body_ = true;
      body_need_ = 2 + current_.head.payload_len;
      body_.clear();
      return;
    }
    stray_.push_back(window_[0]);
    window_.erase(window_.begin());
  }
}

void FrameParser::feed(ByteView bytes, std::vector<Frame>& out) {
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
        current_.payload_ok = get_le16(body_.data()) == payload_crc16(current_.payload);
        out.push_back(std::move(current_));
      }
      continue;
    }
    window_.push_back(bytes[i++]);
    hunt(out);
  }
}

}  // namespace vrdl::devsim

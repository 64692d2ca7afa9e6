// FrameParser: the device's receiver. It takes the host's byte stream in any
// pieces, hunts heads the way the host does (accepted type and matching
// CRC-8), collects the CRC-16 and payload that follow, and checks them.
// Bytes outside frames (the connect magic, garbage) are kept as stray bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/bytes.h"
#include "linkwire/linkwire_defs.h"

namespace vrdl::devsim {

// One packet as the device received it.
struct Frame {
  UART_PACKET_HEAD_T head;
  Bytes payload;
  bool payload_ok = true;  // CRC-16 matched (true when there is no payload)
  Bytes wire;              // every byte of the frame as received

  int protocol() const { return head.protocol(); }
  int seq() const { return head.protocol_type & 0x0F; }
  int command() const { return head.predefine_command; }
};

class FrameParser {
 public:
  // Appends every frame completed by `bytes` to `out`.
  void feed(ByteView bytes, std::vector<Frame>& out);
  // Takes bytes until one frame completes (stored in `out`) or `bytes` is
  // used up; returns how many bytes it took. The device handles each frame
  // before it parses on, since a frame can change how the following bytes
  // are read (transparent mode).
  std::size_t feed_one(ByteView bytes, std::optional<Frame>& out);
  // Forgets a partial frame (the link restarts) and returns the bytes that
  // were held for it.
  Bytes reset();
  const Bytes& stray() const { return stray_; }

 private:
  // Looks for a head in the window; true when a frame without payload is
  // complete in `out`.
  bool hunt(std::optional<Frame>& out);

  Bytes window_;      // head hunt, at most 6 bytes
  bool in_body_ = false;
  Frame current_;
  std::size_t body_need_ = 0;  // CRC-16 + payload bytes still missing
  Bytes body_;
  Bytes stray_;
};

}  // namespace vrdl::devsim

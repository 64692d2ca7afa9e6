// TransparentSplitter: the device's receiver in transparent mode. The host
// writes payloads raw but still frames its fundamental commands and its
// responses (the switch back to framing among them), so the stream is raw
// bytes with whole framed packets between them. The splitter holds back
// bytes that may begin such a packet and passes everything else through as
// raw at once.
//
// Recognised: a data head of the fundamental protocol with a matching CRC-8,
// a payload of at most kMaxCommandPayload bytes and a matching CRC-16; a
// response (type RSP, bytes 1 to 3 zero, matching CRC-8). Raw data that
// happens to hold such a packet is taken for it; with two CRCs over a short
// packet that is rare enough for a test device.
//
// Held bytes need an end: boundary() (the end of one host write) releases a
// held start shorter than a head, since the host writes a head in one
// write; idle() (the line went quiet) releases everything held.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/bytes.h"
#include "devsim/frame_parser.h"

namespace vrdl::devsim {

class TransparentSplitter {
 public:
  // The largest payload of a fundamental command the host sends in
  // transparent mode (its commands carry 4 bytes).
  static constexpr std::size_t kMaxCommandPayload = 64;

  // Takes bytes until a packet completes or `bytes` is used up; returns the
  // count taken. Raw bytes that are certain are appended to `raw` (they
  // come before the packet); the packet, if one completed, goes to `frame`.
  std::size_t feed_one(ByteView bytes, Bytes& raw, std::optional<Frame>& frame);
  // Releases held bytes as raw: at a write boundary (`all` false) a held
  // start shorter than a head, when the line is quiet (`all`) everything.
  Bytes release(bool all);
  // Forgets and returns what is held.
  Bytes reset();
  bool holding() const { return !hold_.empty(); }

 private:
  enum class Verdict { kRaw, kMaybe, kFrame };
  // What hold_ is: not a packet start (its first byte is raw), a possible
  // start still incomplete, or a whole packet of frame_len_ bytes.
  Verdict judge();
  // Moves the first byte of hold_ to `raw`, then any bytes that cannot
  // start a packet.
  void shed(Bytes& raw);
  // Sheds until hold_ is empty or a possible start again.
  void settle(Bytes& raw, std::optional<Frame>& frame);
  Frame take_frame();

  Bytes hold_;
  std::size_t frame_len_ = 0;
};

}  // namespace vrdl::devsim

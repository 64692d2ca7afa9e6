// RxRing: the fixed 1 MiB byte ring between a transport's receive thread (the
// only producer) and the caller's thread (the only consumer). No lock: each
// side owns one position and publishes it with a release store after its
// copy; the other side reads it with an acquire load. The ring never holds
// more than received_buf_len - 1 bytes, so equal positions always mean empty.
//
// Waiting (for data, for room) is not done here: RingTransport adds it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "core/bytes.h"

namespace vrdl {

class RxRing {
 public:
  static constexpr std::size_t kBufLen = 1048576;      // received_buf_len
  static constexpr std::size_t kCapacity = kBufLen - 1;  // most bytes ever buffered

  RxRing();
  RxRing(const RxRing&) = delete;
  RxRing& operator=(const RxRing&) = delete;

  std::size_t received_buf_len() const { return kBufLen; }

  // Bytes stored and not yet read. Either side may ask; the answer is a
  // lower bound for the consumer and an upper bound for the producer.
  std::size_t buffered() const;
  // Free space as the producer sees it; an empty ring reports kBufLen. A
  // chunk fits only when it is strictly smaller than this.
  std::size_t free_space() const;

  // Producer side. Stores all of `chunk` with at most two copies and returns
  // true when it fits (chunk.size() < free_space()); stores nothing and
  // returns false otherwise.
  bool store_chunk(ByteView chunk);

  // Consumer side. Removes and returns the first min(n, buffered()) bytes,
  // in arrival order, with at most two copies.
  Bytes read(std::size_t n);
  // Consumer side. Drops the first min(n, buffered()) bytes; returns how many.
  std::size_t discard(std::size_t n);

  // Current positions (0 .. kBufLen - 1), for tests and diagnostics.
  std::size_t read_position() const { return read_position_.load(std::memory_order_acquire); }
  std::size_t write_position() const { return write_position_.load(std::memory_order_acquire); }

 private:
  static std::size_t count(std::size_t rd, std::size_t wr) { return wr >= rd ? wr - rd : wr + kBufLen - rd; }

  std::unique_ptr<std::uint8_t[]> received_data_;
  std::atomic<std::size_t> read_position_{0};   // written by the consumer only
  std::atomic<std::size_t> write_position_{0};  // written by the producer only
};

}  // namespace vrdl

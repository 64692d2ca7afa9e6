#include "iface/rx_ring.h"

#include <algorithm>
#include <cstring>

namespace vrdl {

RxRing::RxRing() : received_data_(new std::uint8_t[kBufLen]()) {}

std::size_t RxRing::buffered() const {
  return count(read_position_.load(std::memory_order_acquire), write_position_.load(std::memory_order_acquire));
}

std::size_t RxRing::free_space() const {
  std::size_t rd = read_position_.load(std::memory_order_acquire);
  std::size_t wr = write_position_.load(std::memory_order_relaxed);
  return rd > wr ? rd - wr : rd + kBufLen - wr;
}

bool RxRing::store_chunk(ByteView chunk) {
  std::size_t n = chunk.size();
  if (n == 0) return true;
  // Acquire pairs with the consumer's release: its copy out of the bytes we
  // are about to overwrite has finished.
  if (n >= free_space()) return false;
  std::size_t wr = write_position_.load(std::memory_order_relaxed);
  const std::uint8_t* src = chunk.data();
  if (wr + n >= kBufLen) {
    std::size_t tail = kBufLen - wr;
    std::memcpy(received_data_.get() + wr, src, tail);
    src += tail;
    n -= tail;
    wr = 0;
  }
  if (n != 0) {
    std::memcpy(received_data_.get() + wr, src, n);
    wr += n;
  }
  // Release: the bytes are visible before the position that covers them.
  write_position_.store(wr, std::memory_order_release);
  return true;
}

Bytes RxRing::read(std::size_t n) {
  std::size_t rd = read_position_.load(std::memory_order_relaxed);
  std::size_t wr = write_position_.load(std::memory_order_acquire);
  n = std::min(n, count(rd, wr));
  Bytes out(n);
  std::size_t done = 0;
  if (n != 0 && rd + n >= kBufLen) {
    std::size_t tail = kBufLen - rd;
    std::memcpy(out.data(), received_data_.get() + rd, tail);
    done = tail;
    rd = 0;
  }
  if (done < n) {
    std::memcpy(out.data() + done, received_data_.get() + rd, n - done);
    rd += n - done;
  }
  // Release: the copy is finished before the producer may reuse the room.
  read_position_.store(rd, std::memory_order_release);
  return out;
}

std::size_t RxRing::discard(std::size_t n) {
  std::size_t rd = read_position_.load(std::memory_order_relaxed);
  n = std::min(n, count(rd, write_position_.load(std::memory_order_acquire)));
  read_position_.store((rd + n) % kBufLen, std::memory_order_release);
  return n;
}

}  // namespace vrdl

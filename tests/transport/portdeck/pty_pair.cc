/*
 * Opens a raw pseudo-terminal pair, owns both descriptors and moves bytes through the master end,
 * so a test can play the device while the code under test opens the slave by its path.
 */
#include "pty_pair.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace vrdl::testkit {

PtyPair::PtyPair() {
  char name[256];
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  path_ = name;
  termios t{};
  tcgetattr(slave_, &t);
  cfmakeraw(&t);
  tcsetattr(slave_, TCSANOW, &t);
}

PtyPair::~PtyPair() {
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

void PtyPair::send(ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t r = ::write(master_, data.data() + done, data.size() - done);
    if (r <= 0) throw std::runtime_error("pty write failed");
    done += static_cast<std::size_t>(r);
  }
}

Bytes PtyPair::receive(std::size_t n, double timeout) {
  Bytes out;
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  while (out.size() < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // The deadline is fixed before the loop, so bytes trickling in do not extend it. A rest below
    // one millisecond truncates to 0 and ends the wait with whatever has come.
    if (left.count() <= 0) break;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    std::uint8_t buf[4096];
    ssize_t r = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
    if (r <= 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  return out;
}

void PtyPair::hang_up() {
  ::close(master_);
  // Marks the descriptor as gone, so the destructor does not close the number a second time.
  master_ = -1;
}

}  // namespace vrdl::testkit

#include "serial/serial_port.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/error.h"
#include "core/stop_request.h"
#include "serial/line_settings.h"

namespace vrdl {

namespace {

// An empty text is not a number, and signs or spaces are refused too, so std::stoul below sees
// digits alone.
bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// 8N1: a start bit, eight data bits and a stop bit.
constexpr double kBitsPerByte = 10;

// The longest a blocked write waits without looking for a stop request.
constexpr double kStopLookInterval = 0.1;

// The limit (seconds from the start of a wait) that `limit` becomes at
// `elapsed` seconds: once a stop is requested, kStopGrace from the moment it
// was first seen.
double with_stop(double limit, double elapsed) {
  return stop_requested() ? std::min(limit, elapsed + SerialPort::kStopGrace) : limit;
}

}  // namespace

std::string access_hint(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  std::string group = std::to_string(st.st_gid);
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  if (::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    group = found->gr_name;
  return fmt::format(
      " (the port belongs to the group \"{}\": a user who may open serial ports is a member of it, such as "
      "\"dialout\" on many systems)",
      group);
}

// "COM3" and "3" both give /dev/ttyS2. The prefix is matched in upper case, so "com3", like a bare
// "COM", is taken as a path.
std::string serial_device_path(const std::string& port_name) {
  std::string number;
  if (all_digits(port_name)) {
    number = port_name;
  } else if (port_name.size() > 3 && port_name.compare(0, 3, "COM") == 0 && all_digits(port_name.substr(3))) {
    number = port_name.substr(3);
  } else if (port_name.empty()) {
    throw Error("Empty serial port name", "ValueError");
  } else {
    return port_name;
  }
  // Numbers count from 1 as COM ports do; the device names count from 0.
  unsigned long n = number.size() > 9 ? 0 : std::stoul(number);
  // At most nine digits reach std::stoul, which keeps the value within 32 bits; longer numbers
  // were set to 0 and are refused with it.
  if (n == 0) throw Error(fmt::format("Invalid serial port name \"{}\"", port_name), "ValueError");
  return fmt::format("/dev/ttyS{}", n - 1);
}

SerialPort::SerialPort(std::string port, int baudrate, std::optional<double> timeout)
    : port_(std::move(port)), baudrate_(baudrate), timeout_(timeout) {
  open();
}

SerialPort::~SerialPort() { close(); }

// Takes the errno value as an argument, so that a caller can save it before clean-up calls
// overwrite errno.
void SerialPort::fail(const std::string& what, int err) const {
  throw Error(fmt::format("{} serial port {}: {}", what, port_, std::strerror(err)), "IOError");
}

void SerialPort::open() {
  if (is_open()) throw Error(fmt::format("Serial port {} is already open", port_), "IOError");
  std::string path = serial_device_path(port_);
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == EACCES || e == EPERM)
      throw Error(fmt::format("Cannot open serial port {}: {}{}", port_, std::strerror(e), access_hint(path)),
                  "IOError");
    fail("Cannot open", e);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK)
      throw Error(fmt::format("Serial port {} is busy: it is held by another program", port_), "IOError");
    fail("Cannot lock", e);
  }
  if (int e = serial_detail::apply_raw_8n1(fd, baudrate_)) {
    ::close(fd);
    fail("Cannot configure", e);
  }
  fd_ = fd;
}

int SerialPort::baudrate() const {
  int rate = baudrate_;
  if (is_open() && serial_detail::read_baudrate(fd_, &rate) != 0) return baudrate_;
  return rate;
}

void SerialPort::set_baudrate(int baudrate) {
  if (is_open()) {
    if (int e = serial_detail::apply_baudrate(fd_, baudrate)) {
      throw Error(fmt::format("Cannot set {} bit/s on serial port {}: {}", baudrate, port_, std::strerror(e)),
                  "IOError");
    }
  }
  // Reached only when the port is closed or the device took the rate; a closed port gets it at the
  // next open().
  baudrate_ = baudrate;
}

void SerialPort::reset_input_buffer() {
  if (!is_open()) throw Error(fmt::format("Serial port {} is not open", port_), "IOError");
  if (::tcflush(fd_, TCIFLUSH) != 0) fail("Cannot discard input of", errno);
}

void SerialPort::reset_output_buffer() {
  if (!is_open()) throw Error(fmt::format("Serial port {} is not open", port_), "IOError");
  if (::tcflush(fd_, TCOFLUSH) != 0) fail("Cannot discard output of", errno);
}

std::size_t SerialPort::in_waiting() const {
  if (!is_open()) return 0;
  int n = 0;
  if (::ioctl(fd_, FIONREAD, &n) != 0) fail("Cannot count input of", errno);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Waits until the descriptor is ready for `events` or the time-out passes
// (true when ready, or when it reports a hang-up or error: the next read or
// write then tells which).
bool SerialPort::wait_ready(short events, std::optional<double> timeout_s, double elapsed_s) const {
  for (;;) {
    int ms = -1;
    if (timeout_s) {
      double left = *timeout_s - elapsed_s;
      if (left <= 0) return false;
      // Rounded up: 0.4 ms left becomes 1 ms, whereas 0 would make poll() return at once and end
      // the wait early.
      ms = static_cast<int>(std::ceil(std::min(left, 3600.0) * 1000.0));
    }
    pollfd p{fd_, events, 0};
    int r = ::poll(&p, 1, ms);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) fail("Cannot wait on", errno);
  }
}

double SerialPort::line_time(std::size_t bytes) const {
  return static_cast<double>(bytes) * kBitsPerByte / static_cast<double>(std::max(baudrate_, 1));
}

Bytes SerialPort::read(std::size_t n) {
  if (!is_open()) throw Error(fmt::format("Serial port {} is not open", port_), "IOError");
  Bytes out(n);
  std::size_t got = 0;
  // Taken once, so the time-out covers the whole call and not each piece. As reading comes before
  // waiting, a time-out of 0 still collects bytes that are already there.
  auto t0 = std::chrono::steady_clock::now();
  while (got < n) {
    ssize_t r = ::read(fd_, out.data() + got, n - got);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
      continue;
    }
    if (r == 0) throw Error(fmt::format("Serial port {} is disconnected", port_), "IOError");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) fail("Cannot read", errno);
    if (!wait_ready(POLLIN, timeout_, since(t0))) break;
  }
  out.resize(got);
  return out;
}

std::size_t SerialPort::write(ByteView data) {
  if (!is_open()) throw Error(fmt::format("Serial port {} is not open", port_), "IOError");
  double limit = write_timeout_ ? *write_timeout_ : line_time(data.size()) + kWriteMargin;
  std::size_t done = 0;
  auto t0 = std::chrono::steady_clock::now();
  while (done < data.size()) {
    ssize_t r = ::write(fd_, data.data() + done, data.size() - done);
    if (r > 0) {
      done += static_cast<std::size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) fail("Cannot write", errno);
    // The port takes no more for now. The wait is cut into pieces so that a
    // stop request is seen while the device takes nothing at all.
    for (;;) {
      const double elapsed = since(t0);
      limit = with_stop(limit, elapsed);
      if (elapsed >= limit) {
        throw Error(fmt::format("Write {} on serial port {}: the device took {} of {} bytes in {:.1f} s",
                                stop_requested() ? "stopped" : "timeout", port_, done, data.size(), elapsed),
                    "IOError");
      }
      if (wait_ready(POLLOUT, std::min(limit, elapsed + kStopLookInterval), elapsed)) break;
    }
  }
  return done;
}

void SerialPort::flush() {
  if (!is_open()) throw Error(fmt::format("Serial port {} is not open", port_), "IOError");
  // tcdrain waits without a time-out and no signal reaches it here, so the
  // output that the driver still holds is waited for first, as long as it
  // takes on the line and a margin. A driver that counts none (a
  // pseudo-terminal, or one that cannot tell) goes to tcdrain at once.
  auto t0 = std::chrono::steady_clock::now();
  double limit = -1;
  int pending = 0;
  while (::ioctl(fd_, TIOCOUTQ, &pending) == 0 && pending > 0) {
    const double elapsed = since(t0);
    if (limit < 0) limit = line_time(static_cast<std::size_t>(pending)) + kWriteMargin;
    limit = with_stop(limit, elapsed);
    if (elapsed >= limit) {
      throw Error(fmt::format("Drain {} on serial port {}: {} bytes not sent in {:.1f} s",
                              stop_requested() ? "stopped" : "timeout", port_, pending, elapsed),
                  "IOError");
    }
    // About the time the pending bytes take, so that the count is seldom
    // asked for more than twice.
    const double pause =
        std::clamp(std::min(line_time(static_cast<std::size_t>(pending)), limit - elapsed), 0.001, kStopLookInterval);
    std::this_thread::sleep_for(std::chrono::duration<double>(pause));
  }
  while (::tcdrain(fd_) != 0) {
    if (errno != EINTR) fail("Cannot drain", errno);
  }
}

void SerialPort::close() {
  if (fd_ < 0) return;
  ::close(fd_);  // also releases the lock
  // Marks the port closed, so that the destructor after an explicit close() does not close a
  // descriptor number that has since been given to something else.
  fd_ = -1;
}

}  // namespace vrdl

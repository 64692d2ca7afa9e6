#include "portdeck/serial_com.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "logger/logger.h"

namespace vrdl {

const std::vector<int> SerialCom::support_baudrate = {115200, 921600, 1000000, 3000000, 6000000};

namespace {

std::unique_ptr<SerialPort> open_device(const std::string& name, int baudrate, double timeout) {
  return std::make_unique<SerialPort>(name, baudrate, timeout);
}

// The name a port is opened under: "COM<n>" for a number, else the text.
std::optional<std::string> name_of(const ComPort& port) {
  if (auto* n = std::get_if<long long>(&port)) return fmt::format("COM{}", *n);
  if (auto* s = std::get_if<std::string>(&port)) return *s;
  return std::nullopt;
}

}  // namespace

SerialCom::SerialCom(ComPort port_arg, Logger& log, PortOpener opener)
    : RingTransport(log), port(std::move(port_arg)), opener_(opener ? std::move(opener) : PortOpener(open_device)) {
  int fds[2];
  // Both ends must be non-blocking: receive_step drains the pipe until a read finds it empty, and
  // wake_receive_step must not hang when it is full.
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    throw Error(fmt::format("Cannot make the receive thread's wake-up pipe: {}", std::strerror(errno)), "OSError");
  }
  wake_read_fd_ = fds[0];
  wake_write_fd_ = fds[1];
  ioctl_cmd_dict["set baudrate"] = [this](const IoctlArgs& para) -> IoctlValue {
    set_baudrate(int_arg(para, 0, "set baudrate"));
    return {};
  };
}

// The thread is joined before the handle and the pipe go, because receive_step uses both. This has
// to happen here and not in the base class, whose destructor runs when this class's members are
// already gone.
SerialCom::~SerialCom() {
  stop_rx_thread();
  join_rx_thread();
  serial_handle_.reset();
  ::close(wake_read_fd_);
  ::close(wake_write_fd_);
}

std::string SerialCom::port_text() const {
  auto name = std::get_if<long long>(&port);
  if (name) return std::to_string(*name);
  if (auto* s = std::get_if<std::string>(&port)) return *s;
  return "None";
}

OpenResult SerialCom::open_port() {
  auto wanted = name_of(port);
  if (serial_handle_ && serial_handle_->is_open() && wanted && serial_port_ == wanted) {
    LOG.debug(fmt::sprintf("Serial port %s is already opened with %dbps", *serial_port_, serial_handle_->baudrate()));
    return {true, ""};
  }
  close_com();
  if (std::holds_alternative<std::monostate>(port)) port = static_cast<long long>(search_com());
  std::string name = *name_of(port);
  try {
    auto handle = opener_(name, kOpenBaudrate, kRxTimeout);
    {
      std::lock_guard<std::recursive_mutex> r(serial_read_rlock_);
      std::lock_guard<std::recursive_mutex> w(serial_write_rlock_);
      serial_handle_ = std::move(handle);
    }
    flush();
    serial_port_ = name;
    set_connection(true);
    resume_rx_thread();
    LOG.debug(fmt::sprintf("Open serial port %s SUCCESS, baudrate:%dbps", name, serial_handle_->baudrate()));
    return {true, ""};
  } catch (const std::exception& e) {
    // Missing, held by another program, or refusing the line settings: the
    // port's own reason tells the operator which.
    LOG.error(fmt::sprintf("COM port %s has been occupied.", port_text()));
    LOG.error(e.what());
    return {false, "COM PORT OCCUPIED", e.what()};
  }
}

int SerialCom::search_com(int last_port) {
  // Counts down until a port opens and resets: if COM40 to COM8 fail and COM7 works, the result is
  // 7. A start of 0 or less skips the loop and ends in the throw below.
  while (last_port > 0) {
    try {
      auto p = opener_(fmt::format("COM{}", last_port), kOpenBaudrate, kSearchTimeout);
      p->reset_input_buffer();
      p->reset_output_buffer();
      p->close();
      break;
    } catch (const std::exception&) {
      --last_port;
    }
  }
  if (last_port <= 0) throw Error("No COM port found!");
  LOG.debug(fmt::sprintf("Found the correct COM port: %d", last_port));
  return last_port;
}

void SerialCom::close_com() {
  pause_rx_thread();  // returns once the receive thread is off the port
  if (!serial_handle_) return;
  LOG.debug(fmt::sprintf("Close serial port %s", serial_port_.value_or(serial_handle_->port())));
  std::lock_guard<std::recursive_mutex> r(serial_read_rlock_);
  std::lock_guard<std::recursive_mutex> w(serial_write_rlock_);
  // Moving the handle to a local clears the member first, so the object already counts as closed
  // even if close throws below.
  std::unique_ptr<SerialPort> handle = std::move(serial_handle_);
  serial_port_.reset();
  set_connection(false);
  if (handle->is_open()) {
    // A port that has gone away cannot be emptied; closing it must still
    // succeed, so these failures are not passed on.
    try {
      handle->reset_input_buffer();
      handle->reset_output_buffer();
    } catch (const std::exception&) {
    }
  }
  handle->close();
}

// Never returns, which is why the callers' catch blocks need no return value. The log keeps the
// port's own reason, while the recorded and thrown text is the fixed one.
void SerialCom::port_failed(const char* format, const std::exception& e) {
  LOG.warning(fmt::sprintf(format, e.what()));
  record_failure("COM PORT DISCONNECT");
  throw Error("COM PORT DISCONNECT");
}

Bytes SerialCom::read_com(std::size_t read_bytes) {
  std::lock_guard<std::recursive_mutex> r(serial_read_rlock_);
  if (!serial_handle_) return {};
  try {
    return serial_handle_->read(read_bytes);
  } catch (const std::exception& e) {
    port_failed("Serial read %s", e);
  }
}

long long SerialCom::write_com(ByteView write_str) {
  std::lock_guard<std::recursive_mutex> w(serial_write_rlock_);
  if (!serial_handle_) return 0;
  try {
    std::size_t n = serial_handle_->write(write_str);
    // Being inside the try, a failing flush is reported as a write failure too.
    serial_handle_->flush();
    return static_cast<long long>(n);
  } catch (const std::exception& e) {
    port_failed("Serial write %s", e);
  }
}

long long SerialCom::write(ByteView data) { return write_com(data); }

std::size_t SerialCom::get_received_bytes() {
  std::lock_guard<std::recursive_mutex> r(serial_read_rlock_);
  return serial_handle_ ? serial_handle_->in_waiting() : 0;
}

void SerialCom::flush() {
  // Read lock first, then write lock, as everywhere both are taken; the opposite order in one
  // place could deadlock two threads.
  std::lock_guard<std::recursive_mutex> r(serial_read_rlock_);
  std::lock_guard<std::recursive_mutex> w(serial_write_rlock_);
  discard(-1);
  if (serial_handle_) {
    serial_handle_->reset_input_buffer();
    serial_handle_->reset_output_buffer();
  }
}

void SerialCom::set_baudrate(long long new_baudrate) {
  // This test precedes the range check, so without a port even an invalid rate is ignored
  // silently.
  if (!serial_handle_ || new_baudrate == serial_handle_->baudrate()) return;
  // The upper limit is the largest 32-bit signed value, so the cast to int below keeps the number
  // intact; 2147483648 is refused.
  if (new_baudrate <= 0 || new_baudrate > 0x7fffffff) {
    throw Error(fmt::format("Invalid baud rate {}", new_baudrate), "ValueError");
  }
  std::lock_guard<std::recursive_mutex> r(serial_read_rlock_);
  std::lock_guard<std::recursive_mutex> w(serial_write_rlock_);
  serial_handle_->set_baudrate(static_cast<int>(new_baudrate));
  LOG.debug(fmt::sprintf("change uart baudrate to %dbps SUCCESS.", serial_handle_->baudrate()));
}

void SerialCom::set_com_rx_timeout(std::optional<double> rx_timeout) {
  std::lock_guard<std::recursive_mutex> r(serial_read_rlock_);
  if (!serial_handle_ || rx_timeout == serial_handle_->timeout()) return;
  serial_handle_->reset_input_buffer();
  serial_handle_->set_timeout(rx_timeout);
}

void SerialCom::set_com_tx_timeout(std::optional<double> tx_timeout) {
  std::lock_guard<std::recursive_mutex> w(serial_write_rlock_);
  if (!serial_handle_ || tx_timeout == serial_handle_->write_timeout()) return;
  serial_handle_->reset_output_buffer();
  serial_handle_->set_write_timeout(tx_timeout);
}

int SerialCom::baudrate() {
  std::lock_guard<std::recursive_mutex> r(serial_read_rlock_);
  return serial_handle_ ? serial_handle_->baudrate() : 0;
}

std::optional<std::string> SerialCom::serial_port() const { return serial_port_; }

std::optional<std::string> SerialCom::serial_exception() const {
  auto f = rx_failure();
  if (!f) return std::nullopt;
  return std::string(f->what());
}

void SerialCom::exit() {
  try {
    close_com();
  } catch (...) {
    // The thread is joined before the failure is passed on, so it no longer runs when the caller
    // sees the exception.
    stop_rx_thread();
    join_rx_thread();
    throw;
  }
  stop_rx_thread();
  join_rx_thread();
}

void SerialCom::wake_receive_step() {
  // The value is irrelevant, since receive_step discards what it drains; the byte only makes poll
  // return.
  char b = 1;
  // A full pipe already holds a wake-up; nothing is lost by not writing.
  [[maybe_unused]] ssize_t r = ::write(wake_write_fd_, &b, 1);
}

void SerialCom::receive_step() {
  // The handle cannot change under us: it changes only while we are paused.
  int fd = serial_handle_ ? serial_handle_->fd() : -1;
  pollfd fds[2] = {{wake_read_fd_, POLLIN, 0}, {fd, POLLIN, 0}};
  nfds_t n = fd >= 0 ? 2 : 1;
  // With a port the wait has no limit, as data or a wake-up ends it. Without one only the pipe is
  // watched, for at most 10 ms.
  int r = ::poll(fds, n, fd >= 0 ? -1 : 10);
  if (r < 0) {
    // A signal merely cut the wait short; bytes on the port stay pending for the next step.
    if (errno == EINTR) return;
    throw Error(fmt::format("Cannot wait on serial port: {}", std::strerror(errno)), "OSError");
  }
  if (fds[0].revents != 0) {
    char buf[64];
    // Drains everything, so several wake-ups merge into one. The step then returns without
    // touching the port, which lets a pause or stop take effect first.
    while (::read(wake_read_fd_, buf, sizeof buf) > 0) {
    }
    return;
  }
  if (n < 2 || fds[1].revents == 0) return;

  std::size_t pending = 0;
  try {
    pending = get_received_bytes();
  } catch (const std::exception& e) {
    // Only the pending count needs this conversion; read_com below stays outside the try because
    // it reports its own failure, which would otherwise be recorded twice.
    port_failed("Serial read %s", e);
  }
  // Readable with nothing pending is a hang-up; the read reports it.
  Bytes chunk = read_com(std::max<std::size_t>(pending, 1));
  if (chunk.empty()) return;
  // The ring may take only part of the chunk: if 60 of 100 bytes fit, the other 40 are lost and
  // the warning says 40.
  std::size_t stored = store_received(chunk);
  if (stored < chunk.size()) {
    LOG.warning(fmt::sprintf("Data consume too slow in %s, discard input data: %d", serial_port_.value_or(""),
                             chunk.size() - stored));
  }
}

}  // namespace vrdl

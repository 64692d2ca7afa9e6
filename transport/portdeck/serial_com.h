// SerialCom: the transport over a serial port (a COM name, a port number or
// a device path). It finds a free port when none is given, opens it at
// 115200 bit/s, moves what the port receives into the receive ring from its
// receive thread, writes the caller's bytes straight to the port and changes
// the rate on "set baudrate".
//
// The receive thread sleeps in poll() on the port and on a wake-up pipe, so
// bytes reach the ring as they arrive and pause/stop end the wait at once.
// A failed port read or write is recorded as "COM PORT DISCONNECT"; every
// later read raises it. Locks: a read lock guards reading from the port, a
// write lock whole writes; operations needing both take read, then write.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "iface/ring_transport.h"
#include "serial/serial_port.h"

namespace vrdl {

// A serial port as the caller names it: nothing (search COM40 down to COM1),
// a COM port number, or a port name ("COM3", "/dev/ttyUSB0").
using ComPort = std::variant<std::monostate, long long, std::string>;

class SerialCom : public RingTransport {
 public:
  // Makes and opens a port object (name, rate, read time-out in seconds);
  // throws when the port cannot be opened. The seam through which tests
  // offer pseudo-terminals under COM names; the default opens the named
  // device (serial_device_path).
  using PortOpener = std::function<std::unique_ptr<SerialPort>(const std::string& name, int baudrate, double timeout)>;

  static constexpr int kSearchStart = 40;
  static constexpr int kOpenBaudrate = 115200;
  static constexpr double kSearchTimeout = 1.0;
  static constexpr double kRxTimeout = 0.001;
  // The rates the transport is meant for; nothing checks a rate against it.
  static const std::vector<int> support_baudrate;

  SerialCom(ComPort port, Logger& log, PortOpener opener = {});
  ~SerialCom() override;

  // (true, "") or (false, "COM PORT OCCUPIED"); throws "No COM port found!"
  // when searching finds no free port. Reopening the port that is open only
  // confirms it (the ring is kept).
  OpenResult open_port() override;
  // The count written; 0 (nothing sent) without an open port. Throws "COM
  // PORT DISCONNECT" when the port fails, also when the device does not take
  // the bytes within their line time and SerialPort::kWriteMargin (or, once
  // a stop is requested, SerialPort::kStopGrace).
  long long write(ByteView data) override;
  // Closes the port, then stops and joins the receive thread (also when
  // closing throws).
  void exit() override;
  bool reliable() const override { return false; }
  std::string connect_type() const override { return "UART"; }

  // The highest port at or below `last_port` that opens and can be reset;
  // throws "No COM port found!". Leaves no port open.
  int search_com(int last_port = kSearchStart);
  // Pauses the receive thread and closes the port, if one is held.
  void close_com();
  // Up to `read_bytes` bytes from the port; none without a port. Throws "COM
  // PORT DISCONNECT" (and records it) when the port read fails.
  Bytes read_com(std::size_t read_bytes);
  long long write_com(ByteView write_str);
  // Bytes pending on the port's input; 0 without a port.
  std::size_t get_received_bytes();
  // Empties the ring and the port's pending input and output.
  void flush();
  // Changes the open port's rate; nothing without a port or when the rate is
  // already in use. Throws when the port refuses the rate.
  void set_baudrate(long long new_baudrate);

  // The port's current rate, 0 without a port.
  int baudrate();
  // The name the port was opened under ("COM7", a path); nothing when closed.
  std::optional<std::string> serial_port() const;
  // The recorded port failure ("COM PORT DISCONNECT"), if any.
  std::optional<std::string> serial_exception() const;

  // The port to open; open_port stores the number a search found.
  ComPort port;

 protected:
  void receive_step() override;
  void wake_receive_step() override;

 private:
  // Under the read lock: with a port held and `rx_timeout` (seconds; nothing
  // waits until all bytes came) different from its read time-out, discards
  // the port's pending input and sets the new read time-out. Otherwise
  // nothing happens.
  void set_com_rx_timeout(std::optional<double> rx_timeout);
  // The same under the write lock for the write time-out; pending output is
  // discarded when the time-out changes.
  void set_com_tx_timeout(std::optional<double> tx_timeout);
  // Tests reach the two time-out setters, which nothing in the system calls.
  friend class SerialComTimeoutPeer;

  [[noreturn]] void port_failed(const char* format, const std::exception& e);
  std::string port_text() const;

  PortOpener opener_;
  std::recursive_mutex serial_read_rlock_;
  std::recursive_mutex serial_write_rlock_;
  // Changed only under both locks and while the receive thread is paused.
  std::unique_ptr<SerialPort> serial_handle_;
  std::optional<std::string> serial_port_;
  int wake_read_fd_ = -1;
  int wake_write_fd_ = -1;
};

}  // namespace vrdl

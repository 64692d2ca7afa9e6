// SerialPort: our thin POSIX layer over a serial device (termios). Raw 8N1,
// no flow control, any baud rate (termios2 on Linux). The port is held with
// an exclusive advisory lock (flock), so a second open of the same device,
// by us or by any program that locks the same way, fails: the POSIX form of
// a COM port being occupied.
//
// Port names: "COM<n>" and a bare number "<n>" (n >= 1) name /dev/ttyS<n-1>;
// any other text is a device path and is opened as given (pseudo-terminals
// included).
//
// A write never waits for ever on a device that stops taking bytes: without
// a write time-out of its own it waits at most the time its bytes take at the
// line rate and kWriteMargin, and once a stop is requested (stop_request.h)
// at most kStopGrace more.
//
// Not thread-safe: the owner serialises calls (SerialCom's read and write
// locks). All failures throw vrdl::Error of kind "IOError" naming the port
// and the system's reason: a missing device, a permission this user lacks
// (with the group that owns the device), a port held by another program
// ("is busy").
//
// The waits here (read and write time-outs, the drain) are waits on the
// device's descriptor: they run on the steady clock, not on the process
// clock of core/clock.h, since the kernel waits in real time whatever a
// test's clock says.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/bytes.h"

namespace vrdl {

// The device path that a port name stands for (see above). Throws Error
// ("ValueError") for "COM0" or an empty name.
std::string serial_device_path(const std::string& port_name);

// For an open that this user was refused: " (the port belongs to the group
// "<group>": ...)" with the group that owns `path`, as the failure's last
// words; empty when `path` cannot be examined.
std::string access_hint(const std::string& path);

class SerialPort {
 public:
  static constexpr int kDefaultBaudrate = 115200;
  // What a write or a drain may wait beyond the line time of its bytes.
  static constexpr double kWriteMargin = 2.0;
  // What a write or a drain still waits once a stop was requested: enough
  // for a device that takes its bytes to get the rest of a packet.
  static constexpr double kStopGrace = 0.5;

  // A port object that is not open: no name yet, 115200 bit/s, reads wait
  // without a time-out, writes wait their line time and kWriteMargin.
  SerialPort() = default;
  // Makes and opens a port in one step.
  SerialPort(std::string port, int baudrate, std::optional<double> timeout);
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  const std::string& port() const { return port_; }
  void set_port(std::string port) { port_ = std::move(port); }

  // On an open port the new rate is applied at once; a rate the device
  // refuses throws and leaves the previous one. baudrate() reads the rate
  // back from the device while open.
  int baudrate() const;
  void set_baudrate(int baudrate);

  // Read time-out in seconds; nothing means wait until all bytes came.
  std::optional<double> timeout() const { return timeout_; }
  void set_timeout(std::optional<double> t) { timeout_ = t; }
  // Write time-out in seconds; nothing means the time the bytes take at the
  // line rate (8N1: ten bits a byte) and kWriteMargin.
  std::optional<double> write_timeout() const { return write_timeout_; }
  void set_write_timeout(std::optional<double> t) { write_timeout_ = t; }

  void open();
  bool is_open() const { return fd_ >= 0; }
  // The descriptor while open (for poll), else -1. Owned by this object.
  int fd() const { return fd_; }

  void reset_input_buffer();   // discard pending input
  void reset_output_buffer();  // discard output not yet sent
  std::size_t in_waiting() const;  // bytes pending on input

  // Up to `n` bytes: returns when n bytes came or the read time-out passed
  // (fewer then, possibly none). A hung-up or vanished device throws.
  Bytes read(std::size_t n);
  // Writes all of `data` and returns its size; throws on failure, when the
  // write time-out passes first, or when a stop was requested and the port
  // did not take the rest within kStopGrace.
  std::size_t write(ByteView data);
  // Waits until everything written has been sent. Output that the driver
  // counts as pending is waited for at most its line time and kWriteMargin
  // (kStopGrace once a stop is requested); then throws.
  void flush();
  // Closes the device; a port that is not open is left alone.
  void close();

 private:
  [[noreturn]] void fail(const std::string& what, int err) const;
  bool wait_ready(short events, std::optional<double> timeout_s, double elapsed_s) const;
  // The seconds `bytes` take on the line at the current rate.
  double line_time(std::size_t bytes) const;

  std::string port_;
  int baudrate_ = kDefaultBaudrate;
  std::optional<double> timeout_;
  std::optional<double> write_timeout_;
  int fd_ = -1;
};

}  // namespace vrdl

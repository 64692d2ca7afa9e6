// Transport: the object through which the link and the upgrade flow reach one
// device. SerialCom (portdeck) and USBDevice (busdeck) implement it over a
// receive thread and a 1 MiB receive ring; tests and hosts may offer their own.
//
// Calling order: construct, open_port, start, any number of read / write /
// ioctl / discard, then exit. read and discard are called from one thread
// only (the one that runs the decorated operation).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/bytes.h"

namespace vrdl {

// The longest wait a read takes, in seconds (about 115 days; an infinite
// time-out is this one): keeps the deadline arithmetic of every wait in range.
inline constexpr double kMaxWaitSeconds = 1e7;

// Arguments and results of transport commands ("set baudrate", "discard",
// "cmd_inquiry", "state_inquiry", "modify_uuid"). monostate is "nothing".
using IoctlValue = std::variant<std::monostate, bool, long long, std::string>;
using IoctlArgs = std::vector<IoctlValue>;

struct OpenResult {
  OpenResult() = default;
  OpenResult(bool ok_arg, std::string error_arg, std::string reason_arg = "")
      : ok(ok_arg), error(std::move(error_arg)), reason(std::move(reason_arg)) {}

  bool ok = false;
  std::string error;  // empty on success ("COM PORT OCCUPIED", "NO USB DEVICE", ...)
  // Why, in the system's words, when the transport knows ("Cannot open
  // serial port /dev/ttyS9: No such file or directory"); may be empty.
  std::string reason;
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Opens the port or device. Failure texts per transport; may also throw
  // vrdl::Error (for example "No COM port found!").
  virtual OpenResult open_port() = 0;
  // Starts the receive thread (at most once).
  virtual void start() = 0;
  // True for serial and USB; a host transport may say false.
  virtual bool connect_com() = 0;
  // Up to `read_bytes` bytes from the receive ring, waiting at most `timeout`
  // seconds for that many. Fewer (or none) on time-out is not an error. Throws
  // a recorded port failure ("COM PORT DISCONNECT") before touching the ring.
  virtual Bytes read(std::size_t read_bytes, double timeout = 1.0) = 0;
  // Sends the bytes at once, past the ring. Returns the count written (a
  // short count when only part was sent); a transport whose device is gone
  // throws (USB: "DEVICE DISCONNECT", serial: "COM PORT DISCONNECT").
  virtual long long write(ByteView data) = 0;
  // Drops bytes from the ring; a negative count drops all buffered bytes.
  virtual void discard(long long discard_bytes) = 0;
  // Whether ioctl knows the command (compared in lower case).
  virtual bool cmd_inquiry(const std::string& cmd_str) = 0;
  // Runs a named transport command; an unknown one logs
  // "NOT support command: %s" at debug level and returns nothing.
  virtual IoctlValue ioctl(const std::string& cmd_str, const IoctlArgs& para = {}) = 0;
  // Closes the device and stops the receive thread. Idempotent.
  virtual void exit() = 0;

  // The transport delivers without loss or damage (USB); the link then runs
  // in transparent mode.
  virtual bool reliable() const = 0;
  // True while the port or device is open.
  virtual bool connection() const = 0;
  // "UART", "USB" or "BLUETOOTH".
  virtual std::string connect_type() const = 0;
  // Only a host transport may say true (upgrade mode).
  virtual bool sdk_reliable() const { return false; }
};

}  // namespace vrdl

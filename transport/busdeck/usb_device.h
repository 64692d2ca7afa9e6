// USBDevice: the transport for a device attached over USB in download mode.
// It reaches the device through the USB access library (libPortbridge.so or
// a stand-in with the same C ABI), loaded by path on first use and never
// unloaded. Its receive thread reads the device in chunks of up to 512 bytes
// into the receive ring; write hands the caller's bytes to the library in one
// call. The transport is reliable: the link runs transparent mode over it.
//
// Threads: the receive thread only reads the device; every other operation
// runs in the caller's thread. The library must allow a read and a write on
// one handle at the same time. The receive thread never passes a handle to
// the library after it was closed: exit stops and joins the thread before it
// closes, and close_usb pauses a running thread first.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "iface/ring_transport.h"
#include "portbridge/portbridge_abi.h"

namespace vrdl {

class Logger;

// The device-name pattern (usb_device_name_p): as a word of its own (ASCII
// letters, digits and '_' are word characters), "VRDL", "USB" or "EP" in any
// case followed directly by a decimal device number. usb0, Vrdl12 and the
// last word of "port EP3" match; usb, myusb0, usb0a and USB_1 do not.
struct UsbDeviceName {
  std::string keyword;  // as written in the port name
  std::string digits;   // the device number's digits
};
// The first match from the left in `port`, or nothing.
std::optional<UsbDeviceName> usb_device_name_search(const std::string& port);
// Whether `port` names a USB device by the pattern above.
bool usb_device_name_match(const std::string& port);

class USBDevice : public RingTransport {
 public:
  // Direction codes of the library's transfer call.
  static constexpr int READ_DIRECTION = PORTBRIDGE_READ;
  static constexpr int WRITE_DIRECTION = PORTBRIDGE_WRITE;
  // The receive thread reads at most this much per pass; read hands out at
  // most kMaxRead bytes per call.
  static constexpr std::size_t kReadChunk = 512;
  static constexpr std::size_t kMaxRead = 65536;
  // Library reads that fail in a row before the device counts as gone: the
  // receive thread ends and read throws "DEVICE DISCONNECT" from then on. A
  // read that fails now and then is retried, as a read that found nothing.
  static constexpr int kGoneAfterFailedReads = 10;

  // `usb_port`: a keyword and a device number ("USB0", "VRDL1", "EP2");
  // `log`: not owned, must outlive the transport; `usb_dll`: path of the USB
  // access library. Loads and opens nothing.
  USBDevice(std::string usb_port, Logger& log, std::string usb_dll);
  // Stops and joins the receive thread, then closes the device.
  ~USBDevice() override;

  // Loads the library and opens the device: {true, ""}, {false, "NO USB
  // DEVICE"} (no device in download mode) or {false, "USB PORT OPEN FAIL"}
  // (device number not below the device count, or the library's open
  // failed). A port name beginning with "EP" opens through the library's
  // endpoint open with its number unchecked: the library refuses a number
  // it has no device for. Throws
  // Error "DLL %r load fail!" when the library cannot be loaded. A device
  // that is already open is closed first. The ring keeps its content.
  OpenResult open_port() override;
  // As RingTransport::read, with `read_bytes` lowered to kMaxRead and debug
  // lines on the count buffered and on a short result. Throws "DEVICE
  // DISCONNECT" once the device is gone (kGoneAfterFailedReads).
  Bytes read(std::size_t read_bytes, double timeout = 1.0) override;
  // Sends all of `data` in one library call. Returns the library's count:
  // data.size() when all was sent; a smaller count (a short write) also
  // clears connection. Throws Error "NO USB DEVICE CONNECTED" when no device
  // is open, "NO OUTPUT DATA" (err_code -101) for empty data, and "DEVICE
  // DISCONNECT" when the library reports a failure (connection is cleared).
  long long write(ByteView data) override;
  // Stops the receive thread, waits for it to end, then closes. Idempotent.
  void exit() override;

  bool reliable() const override { return true; }
  std::string connect_type() const override { return "USB"; }
  bool sdk_reliable() const override { return false; }

  // The value of connection; also the transport command "state_inquiry".
  bool state_inquiry() const { return connection(); }
  // Loads the library on first use (later calls do nothing). Returns true;
  // throws Error "DLL %r load fail!" (%r: usb_dll quoted) when usb_dll names
  // no file, is no loadable library, or lacks one of the five functions.
  bool load_usb_op_lib();
  // Closes the device, if one is open, and clears connection. A running
  // receive thread is paused first, so it never reads a closed handle.
  void close_usb();
  // One library read of `length` bytes (receive thread). `result` is the
  // library's count, unchecked; `data` holds `length` bytes (the first
  // `result` valid). length 0: empty data and 0, without a library call.
  // Throws Error "NO USB DEVICE CONNECTED" when no device is open.
  struct UsbRead {
    Bytes data;
    int result = 0;
  };
  UsbRead read_usb(std::size_t length);

  // Operations a host may call; nothing in the system does.
  int find(int mask);              // 0
  bool set_timeout(int ms);        // true
  void loop_hint(const std::string& hint_str);  // debug line
  // Stores `error_code` in err_code and throws Error(`error_str`).
  [[noreturn]] void error_hint(const std::string& error_str, int error_code);
  void switch_to_vrdl();           // debug line "Swtich to VRDL"

  const std::string& usb_port() const { return usb_port_; }
  const std::string& usb_dll() const { return usb_dll_; }
  // Code of the last failure raised through error_hint (0 until then).
  int err_code() const { return err_code_; }
  // The device number taken from the port name by the last open_port.
  int usb_dev_index() const { return usb_dev_index_; }
  // The open device's handle, or nothing while no device is open.
  std::optional<int> usb_op_handle() const { return usb_op_handle_; }
  bool usb_op_loaded() const { return usb_op_ != nullptr; }

 protected:
  void receive_step() override;

 private:
  struct Library {
    portbridge_enum_fn enumerate = nullptr;
    portbridge_open_fn open = nullptr;
    portbridge_open_fn open_ep = nullptr;
    portbridge_rawio_fn rawio = nullptr;
    portbridge_close_fn close = nullptr;
  };

  std::string usb_port_;
  std::string usb_dll_;
  void* usb_op_ = nullptr;  // the loaded library (dlopen handle), never closed
  Library lib_;
  // Changed by the caller's thread only while the receive thread is not in a
  // pass (not started, paused, or ended), read by both.
  std::optional<int> usb_op_handle_;
  int err_code_ = 0;
  int usb_dev_index_ = 0;
  int failed_reads_ = 0;  // in a row; receive thread only
};

}  // namespace vrdl

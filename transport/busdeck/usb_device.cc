#include "busdeck/usb_device.h"

#include <fmt/printf.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/error.h"
#include "core/native_library.h"
#include "core/printable.h"
#include "logger/logger.h"

namespace vrdl {

namespace {

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `word` (upper case) is written at `pos` of `text`, in any case.
bool keyword_at(const std::string& text, std::size_t pos, std::string_view word) {
  if (text.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = text[pos + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  return true;
}

// Pause after a library read that failed (device gone or not ready), so a
// dead device does not spin the receive thread.
constexpr double kFailedReadRetrySeconds = 0.01;
// A read that comes back empty faster than this did not wait inside the
// library; the receive thread then idles as after a failure instead of
// spinning. A library that blocks for its time-out is asked again at once.
constexpr auto kBlockingReadMinimum = std::chrono::milliseconds(1);

// The text of `s` as a quoted literal, as the failure text "DLL %r load
// fail!" shows the path: single quotes unless the text holds a single quote
// and no double quote, the quote and the backslash escaped; every other byte
// as the system's one escaping rule shows it (core/printable.h).
std::string repr_of(const std::string& s) {
  bool has_single = s.find('\'') != std::string::npos;
  bool has_double = s.find('"') != std::string::npos;
  char q = has_single && !has_double ? '"' : '\'';
  std::string quoted;
  for (char c : s) {
    if (c == '\\' || c == q) quoted += '\\';
    quoted += c;
  }
  return q + printable(quoted) + q;
}

// Digits of a device number, saturated so that an absurd number stays out of
// range instead of wrapping into it.
int device_number(const std::string& digits) {
  long long n = 0;
  for (char c : digits) {
    n = n * 10 + (c - '0');
    if (n > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(n);
}

}  // namespace

// Word boundary, keyword, one or more digits, word boundary. The digits run
// to the first non-digit; a word character there means no match at this
// place (fewer digits would leave a digit after them).
std::optional<UsbDeviceName> usb_device_name_search(const std::string& port) {
  static constexpr std::string_view kKeywords[] = {"VRDL", "USB", "EP"};
  for (std::size_t i = 0; i < port.size(); ++i) {
    if (i > 0 && is_word_char(port[i - 1])) continue;
    for (auto word : kKeywords) {
      if (!keyword_at(port, i, word)) continue;
      std::size_t first = i + word.size();
      std::size_t end = first;
      while (end < port.size() && is_digit(port[end])) ++end;
      if (end > first && (end == port.size() || !is_word_char(port[end]))) {
        return UsbDeviceName{port.substr(i, word.size()), port.substr(first, end - first)};
      }
    }
  }
  return std::nullopt;
}

bool usb_device_name_match(const std::string& port) { return usb_device_name_search(port).has_value(); }

USBDevice::USBDevice(std::string usb_port, Logger& log, std::string usb_dll)
    : RingTransport(log), usb_port_(std::move(usb_port)), usb_dll_(std::move(usb_dll)) {
  ioctl_cmd_dict["state_inquiry"] = [this](const IoctlArgs&) -> IoctlValue { return state_inquiry(); };
}

USBDevice::~USBDevice() {
  // The thread calls receive_step: it must end before this object does.
  stop_rx_thread();
  join_rx_thread();
  close_usb();
}

bool USBDevice::load_usb_op_lib() {
  if (usb_op_ != nullptr) return true;
  const std::string failure = fmt::sprintf("DLL %s load fail!", repr_of(usb_dll_));
  std::error_code ec;
  if (usb_dll_.empty() || !std::filesystem::is_regular_file(usb_dll_, ec)) throw Error(failure);
  // By full path: a bare file name would send dlopen to the library search path.
  std::string path = std::filesystem::absolute(usb_dll_, ec).string();
  NativeLibrary loaded = NativeLibrary::try_open(path);
  if (!loaded) {
    LOG.error(loaded.error());
    throw Error(failure);
  }
  Library lib;
  lib.enumerate = loaded.find_function<portbridge_enum_fn>("Py_VRDL_Enum");
  lib.open = loaded.find_function<portbridge_open_fn>("Py_VRDL_Open");
  lib.open_ep = loaded.find_function<portbridge_open_fn>("Py_VRDL_OpenEP");
  lib.rawio = loaded.find_function<portbridge_rawio_fn>("Py_VRDL_RAWIO");
  lib.close = loaded.find_function<portbridge_close_fn>("Py_VRDL_Close");
  if (!lib.enumerate || !lib.open || !lib.open_ep || !lib.rawio || !lib.close) {
    LOG.error(fmt::sprintf("%s lacks a USB access function", path));
    throw Error(failure);
  }
  usb_op_ = loaded.release();
  lib_ = lib;
  return true;
}

OpenResult USBDevice::open_port() {
  load_usb_op_lib();
  if (usb_op_handle_) close_usb();  // never leave a handle open behind a new one

  int count = lib_.enumerate();
  LOG.debug(fmt::sprintf("VRDL device num:%d", count));
  if (count == 0) {
    LOG.error("NO VRDL DEVICE ATTATCHED!");
    return {false, "NO USB DEVICE"};
  }

  if (auto name = usb_device_name_search(usb_port_)) usb_dev_index_ = device_number(name->digits);

  // The "EP" open is chosen by a case-sensitive prefix and takes its number
  // unchecked: the library decides what that number reaches, and refuses
  // one it has no device for with -1.
  const bool ep = usb_port_.rfind("EP", 0) == 0;
  if (!ep && usb_dev_index_ >= count) {
    LOG.error(fmt::sprintf("USB device index(%d) exceed max device num(%d)", usb_dev_index_, count));
    return {false, "USB PORT OPEN FAIL"};
  }
  int handle = ep ? lib_.open_ep(usb_dev_index_) : lib_.open(usb_dev_index_);
  LOG.debug(fmt::sprintf("%d", handle));
  if (handle == -1) {
    LOG.error(fmt::sprintf("Failed to open VRDL device(%d)", usb_dev_index_));
    return {false, "USB PORT OPEN FAIL"};
  }

  set_connection(true);
  usb_op_handle_ = handle;
  LOG.debug("Success to open VRDL device");
  resume_rx_thread();
  return {true, ""};
}

void USBDevice::close_usb() {
  if (usb_op_ != nullptr && usb_op_handle_) {
    if (rx_thread_started() && !rx_thread_ended()) pause_rx_thread();
    LOG.debug(fmt::sprintf("Close VRDL device %d", usb_dev_index_));
    lib_.close(*usb_op_handle_);
    usb_op_handle_.reset();
  }
  set_connection(false);
}

void USBDevice::exit() {
  stop_rx_thread();
  join_rx_thread();
  close_usb();
}

USBDevice::UsbRead USBDevice::read_usb(std::size_t length) {
  if (!usb_op_handle_) throw Error("NO USB DEVICE CONNECTED");
  UsbRead r;
  if (length == 0) return r;
  r.data.assign(length, 0);
  r.result = lib_.rawio(*usb_op_handle_, READ_DIRECTION, r.data.data(), static_cast<int>(length));
  return r;
}

void USBDevice::receive_step() {
  // The steady clock, not the process clock: this times the library's own
  // real wait.
  auto started = std::chrono::steady_clock::now();
  UsbRead r = read_usb(kReadChunk);
  failed_reads_ = r.result < 0 ? failed_reads_ + 1 : 0;
  if (failed_reads_ >= kGoneAfterFailedReads) {
    // A device that went away mid-transfer: the command waiting for its
    // answer ends as the disconnect it is, not as the device's refusal.
    LOG.warning(fmt::sprintf("VRDL device %d: %d reads failed in a row, the device is gone", usb_dev_index_,
                             failed_reads_));
    set_connection(false);
    throw Error("DEVICE DISCONNECT");
  }
  if (r.result <= 0) {
    bool waited = r.result == 0 && std::chrono::steady_clock::now() - started >= kBlockingReadMinimum;
    if (!waited) rx_idle_wait(kFailedReadRetrySeconds);
    return;
  }
  std::size_t n = std::min(static_cast<std::size_t>(r.result), kReadChunk);
  std::size_t stored = store_received(ByteView(r.data.data(), n));
  if (stored < n) {
    // Only a pause or a stop ends the wait for room; the rest is lost.
    LOG.warning(fmt::sprintf("Data consume too slow %d, discard input data: %d", usb_dev_index_, n - stored));
  }
}

Bytes USBDevice::read(std::size_t read_bytes, double timeout) {
  read_bytes = std::min(read_bytes, kMaxRead);
  RingRead r = read_ring(read_bytes, timeout);
  LOG.debug(fmt::sprintf("valid %d bytes in cache.", r.buffered));
  if (r.data.size() < read_bytes) {
    LOG.debug(fmt::sprintf("Read %d bytes data, receive %d bytes", read_bytes, r.data.size()));
  }
  return std::move(r.data);
}

long long USBDevice::write(ByteView data) {
  if (!usb_op_handle_) throw Error("NO USB DEVICE CONNECTED");
  if (data.empty()) error_hint("NO OUTPUT DATA", -101);
  if (data.size() > static_cast<std::size_t>(INT_MAX)) {
    throw Error(fmt::sprintf("USB write of %d bytes is beyond one transfer", data.size()), "ValueError");
  }
  int length = static_cast<int>(data.size());
  // The library takes a mutable address; it does not write through it.
  int result = lib_.rawio(*usb_op_handle_, WRITE_DIRECTION, const_cast<std::uint8_t*>(data.data()), length);
  if (result == length) {
    LOG.debug(fmt::sprintf("Write %dB data success!", length));
    return result;
  }
  set_connection(false);
  if (result < 0) throw Error("DEVICE DISCONNECT");
  LOG.debug(fmt::sprintf("Write %d(%d)B data fail!", result, length));
  return result;
}

int USBDevice::find(int /*mask*/) { return 0; }

bool USBDevice::set_timeout(int /*ms*/) { return true; }

void USBDevice::loop_hint(const std::string& hint_str) { LOG.debug(hint_str); }

void USBDevice::error_hint(const std::string& error_str, int error_code) {
  err_code_ = error_code;
  throw Error(error_str);
}

void USBDevice::switch_to_vrdl() { LOG.debug("Swtich to VRDL"); }

}  // namespace vrdl

// com_wrapper: turns an operation that needs an open transport and a logger
// into a host entry that takes a port and a log file name and reports every
// failure as a result code. Per call it finds the tool folder, places (and
// one level deep creates) the log file, makes the Logger, builds a serial or
// USB transport from the port, opens it, starts its receive thread, runs the
// operation, and always calls the transport's exit exactly once.
//
//   auto entry = com_wrapper(std::function<int(Transport&, Logger&, std::string, int)>(body), table);
//   int code = entry(ComPort("USB0"), "logs/run.log", "/opt/lib/script.so", 3);
//
// Results: what the operation returns (an operation returning void gives 0);
// on failure the code that `error_info` holds for the failure's text, or 1 -
// never 0, even when the table maps that text to 0.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/error_table.h"
#include "iface/transport.h"
#include "portdeck/serial_com.h"

namespace vrdl {

class Logger;

// File name of the USB access library, looked for in the tool folder.
inline constexpr const char* kUsbLibraryName = "libPortbridge.so";

// The USB access library of the folder `folder` (a tool folder, or where the
// host keeps its libraries): the one place its path is made.
inline std::string usb_library_in(const std::filesystem::path& folder) {
  return (folder / kUsbLibraryName).string();
}

enum class TransportKind { kSerial, kUsb };

// The transport one call asks for.
struct TransportRequest {
  TransportKind kind = TransportKind::kSerial;
  ComPort port;         // a text of digits has become a number
  std::string usb_dll;  // USB only: tool folder / kUsbLibraryName
};

// Builds the transport of a request for `log` (which outlives it). The seam
// through which tests run the decorator without a device.
using TransportFactory = std::function<std::unique_ptr<Transport>(const TransportRequest&, Logger&)>;

// The real factory: SerialCom or USBDevice.
std::unique_ptr<Transport> make_transport(const TransportRequest& request, Logger& log);

// Port conversion and transport choice: a text of digits becomes a number;
// a text that names a USB device (usb_device_name_match) gets USB; anything
// else (a number, nothing, other text) the serial transport.
TransportRequest route_port(ComPort port, const std::filesystem::path& tool_folder);

// The tool folder: the folder of `first_further_arg` when it names an
// existing file, else the current folder (absolute either way). Pass nothing
// when fewer than two further arguments follow the port and log file.
std::filesystem::path tool_folder_for(const std::optional<std::string>& first_further_arg);

// The log file joined to the tool folder, its folder created when missing
// (that one level only; throws Error otherwise). Empty stays empty.
std::string prepare_log_file(const std::string& log_file, const std::filesystem::path& tool_folder);

// What one wrapped call gives back to a host that shows why it failed: its
// result code, and the text that the call turned into that code (the text of
// what it caught, or the port's open error followed by ": " and the port's
// reason when it gave one: "COM PORT OCCUPIED: Cannot open serial port
// /dev/ttyS9: No such file or directory"). `reason` is empty when the call
// succeeded, or its operation returned a failure code and no reason.
struct EntryResult {
  int code = 0;
  std::string reason;
};

namespace wrapsmith_detail {

// One decorated call around `body` (the operation with its own arguments
// bound), which gives its code and, for a failure it returns rather than
// throws, its reason.
EntryResult run_wrapped(const ComPort& port, const std::string& log_file,
                        const std::optional<std::string>& tool_candidate, const ErrorTable& error_info,
                        const TransportFactory& factory, const std::function<EntryResult(Transport&, Logger&)>& body);

// The first further argument, when there are at least two and it is a text.
inline std::optional<std::string> tool_candidate() { return std::nullopt; }
template <class First, class... Rest>
std::optional<std::string> tool_candidate(const First& first, const Rest&...) {
  if constexpr (sizeof...(Rest) >= 1 && std::is_convertible_v<const First&, std::string_view>) {
    return std::string(std::string_view(first));
  } else if constexpr (sizeof...(Rest) >= 1 && std::is_same_v<First, std::filesystem::path>) {
    return first.string();
  } else {
    return std::nullopt;
  }
}

}  // namespace wrapsmith_detail

// Wraps `func` into an entry that gives back the code and the reason; the
// entry keeps `func`, a copy of `error_info` and `factory`.
template <class R, class... Args>
std::function<EntryResult(ComPort, std::string, Args...)> com_wrapper_result(
    std::function<R(Transport&, Logger&, Args...)> func, ErrorTable error_info,
    TransportFactory factory = make_transport) {
  static_assert(std::is_void_v<R> || std::is_same_v<R, EntryResult> || std::is_convertible_v<R, int>,
                "a wrapped operation returns a code, a code with its reason, or nothing");
  return [func = std::move(func), error_info = std::move(error_info), factory = std::move(factory)](
             ComPort port, std::string log_file, Args... args) -> EntryResult {
    std::optional<std::string> candidate = wrapsmith_detail::tool_candidate(args...);
    return wrapsmith_detail::run_wrapped(port, log_file, candidate, error_info, factory,
                                         [&](Transport& com, Logger& log) -> EntryResult {
                                           if constexpr (std::is_void_v<R>) {
                                             func(com, log, std::forward<Args>(args)...);
                                             return {};
                                           } else if constexpr (std::is_same_v<R, EntryResult>) {
                                             return func(com, log, std::forward<Args>(args)...);
                                           } else {
                                             return {static_cast<int>(func(com, log, std::forward<Args>(args)...)),
                                                     {}};
                                           }
                                         });
  };
}

// Wraps `func` into an entry that gives back the code alone.
template <class R, class... Args>
std::function<int(ComPort, std::string, Args...)> com_wrapper(
    std::function<R(Transport&, Logger&, Args...)> func, ErrorTable error_info,
    TransportFactory factory = make_transport) {
  return [entry = com_wrapper_result(std::move(func), std::move(error_info), std::move(factory))](
             ComPort port, std::string log_file, Args... args) -> int {
    return entry(std::move(port), std::move(log_file), std::forward<Args>(args)...).code;
  };
}

}  // namespace vrdl

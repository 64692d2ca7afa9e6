// The link's soak tests, as host entries. linkwire_test_pattern drives a
// device through cycles of connect (device-initiated, the operator resets
// the device), payload-size and rate changes with status inquiries, and a
// reboot after a random delay; linkwire_exit_test binds a link to the
// transport, waits a second and releases it without sending anything.
//
// Each entry is its body wrapped by com_wrapper: it takes the port and a log
// file name (placed in the current folder), builds and opens the transport,
// runs the body on it and always exits the transport. The result is 0 after
// a complete run; otherwise the code that `error_info` holds for the
// failure's text, or 1, never 0: the port did not open, the link could not
// be set up, or an error ended the cycles (its text is printed first, and
// the link is released).
#pragma once

#include <array>
#include <string>

#include "core/error_table.h"
#include "iface/transport.h"
#include "logger/logger.h"
#include "wrapsmith/com_wrapper.h"

namespace vrdl {

inline constexpr int kLinkTestCycles = 50;
inline constexpr int kLinkTestRebootMinMs = 500;
inline constexpr int kLinkTestRebootMaxMs = 2000;
// The rates of every cycle, in this order, each after a payload-size request.
inline constexpr std::array<long long, 3> kLinkTestRates = {921600, 115200, 1000000};
inline constexpr long long kLinkTestPayloadSize = 4096;
inline constexpr int kLinkTestInquiries = 2;
inline constexpr double kLinkExitTestWait = 1.0;

// The bodies, on an open transport and a Logger that outlive the call.
// `cycles`: at most this many cycles. `lib_path`: where the math library is
// (a folder, or a file in it); empty: the folder of the running program.
// Errors before the cycles (the math library missing) reach the caller, and
// so does an error that ended the cycles, once printed and the link released.
void linkwire_test_pattern_body(Transport& com, Logger& log, int cycles = kLinkTestCycles,
                                const std::string& lib_path = "");
void linkwire_exit_test_body(Transport& com, Logger& log);

// The host entries.
int linkwire_test_pattern(const ComPort& port, const std::string& log_file, const ErrorTable& error_info,
                          int cycles = kLinkTestCycles, const std::string& lib_path = "",
                          TransportFactory factory = make_transport);
int linkwire_exit_test(const ComPort& port, const std::string& log_file, const ErrorTable& error_info,
                       TransportFactory factory = make_transport);

}  // namespace vrdl

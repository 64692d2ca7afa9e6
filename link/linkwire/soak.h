// The link's soak tests. linkwire_test_pattern_body drives a device through
// cycles of connect (device-initiated, the operator resets the device),
// payload-size and rate changes with status inquiries, and a reboot after a
// random delay; linkwire_exit_test_body binds a link to the transport, waits
// a second and releases it without sending anything. The host entries that
// wrap them are in linkwire/soak_entry.h.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "iface/transport.h"
#include "logger/logger.h"

namespace vrdl {

inline constexpr int kLinkTestCycles = 50;
inline constexpr int kLinkTestRebootMinMs = 500;
inline constexpr int kLinkTestRebootMaxMs = 2000;
// The rates of every cycle, in this order, each after a payload-size request.
inline constexpr std::array<long long, 3> kLinkTestRates = {921600, 115200, 1000000};
inline constexpr long long kLinkTestPayloadSize = 4096;
inline constexpr int kLinkTestInquiries = 2;
inline constexpr double kLinkExitTestWait = 1.0;

// How a soak run went, for a host that reports it: the soak bodies return
// nothing, and a cycle that fails is no error to them.
struct SoakRecord {
  int cycles = 0;  // cycles begun
  // Cycles that failed: for the link, those whose connect did not bring the
  // link up; for the download session, those whose write or read failed.
  int failed = 0;
  std::string first_failure;  // what the first failed cycle showed, when it showed a text
  std::optional<std::string> error;  // the text of the error that ended the cycles
};

// A soak's cycle records in the run's log file, at the level of every other
// command's records, while the console keeps only its own lines: the run's
// Logger writes its records to the console as well. Nothing without a file.
class SoakLog {
 public:
  explicit SoakLog(const Logger& log);
  void record(std::string_view text);

 private:
  std::unique_ptr<Logger> file_;
};

// The record of the last soak body run on this thread (all zero before one).
const SoakRecord& last_soak_record();
// This thread's record, emptied: the first step of every soak body.
SoakRecord& new_soak_record();

// The bodies, on an open transport and a Logger that outlive the call.
// `cycles`: at most this many cycles. `lib_path`: where the math library is
// (a folder, or a file in it); empty: the folder of the running program.
// Errors before the cycles (the math library missing) reach the caller, and
// so does an error that ended the cycles, once printed and the link released.
// linkwire_test_pattern_body leaves its record (last_soak_record): the
// cycles begun, those that did not connect, and the error that ended them.
void linkwire_test_pattern_body(Transport& com, Logger& log, int cycles = kLinkTestCycles,
                                const std::string& lib_path = "");
void linkwire_exit_test_body(Transport& com, Logger& log);

}  // namespace vrdl

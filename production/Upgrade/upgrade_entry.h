// UpgradeFW: the host's entry for one upgrade of one device. Through
// com_wrapper it opens the transport named by `port` (a serial port, or a
// USB device in download mode), makes the call's Logger, and runs the body:
// a Production on the package `fw` for `device_index`, its firmware-script
// library `script_dll` loaded, "INITIAL..." shown, Preprocess, then
// Upgrade_Firmware. Messages and progress reach the host through the
// firmware-script library.
//
// Result: 0 for success; otherwise the code that `error_info` holds for the
// failure's text (the road's own failures fall back to the code of
// "OPERATION FAIL", failures before the road to 1). Never 0 for a failure.
// The log file is placed as com_wrapper places it (under the library's
// folder when relative).
#pragma once

#include <string>

#include "core/error_table.h"
#include "iface/transport.h"
#include "logger/logger.h"
#include "wrapsmith/com_wrapper.h"

namespace vrdl {

// The body on an open transport (for a host that opened its own).
int UpgradeFW_body(Transport& com_device, Logger& log, const std::string& script_dll, const std::string& fw,
                   int device_index, const ErrorTable& error_info);

int UpgradeFW(const ComPort& port, const std::string& log_file, const std::string& script_dll, const std::string& fw,
              int device_index, const ErrorTable& error_info, TransportFactory factory = make_transport);
// UpgradeFW with the reason of a failure that the wrapper turned into its code.
EntryResult UpgradeFW_result(const ComPort& port, const std::string& log_file, const std::string& script_dll,
                             const std::string& fw, int device_index, const ErrorTable& error_info,
                             TransportFactory factory = make_transport);

}  // namespace vrdl

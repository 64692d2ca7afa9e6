// vrdl upgrade: one device upgraded from a firmware package through the
// upgrade entry (UpgradeFW), its status, error messages and progress shown
// on the host's display as the firmware-script library passes them on.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/error_table.h"
#include "host/run_outcome.h"
#include "wrapsmith/com_wrapper.h"

namespace vrdl {

class RunProgress;

struct UpgradeOptions {
  std::string package;
  std::string port;
  int device_index = 0;
  std::string script_lib;  // empty: libTomewell.so beside vrdl
  std::string usb_id;      // "VID:PID" in hexadecimal; empty: the library's own filter
  std::string log;         // empty: no log file
};

// "VID:PID" (hexadecimal, each 0 to FFFF, an optional 0x) as two numbers.
// Throws Error naming --usb-id for anything else.
std::pair<int, int> parse_usb_id(const std::string& text);

// Runs the upgrade: checks --usb-id, sets the USB filter of the USB access
// library of the tool folder (the library's folder) when asked (a library
// without a filter is warned about and the run goes on), routes the
// firmware-script library's messages and progress to `progress`, checks the
// package before any port is opened (a regular file that opens, else Error
// "Firmware (%s) not exsit!" or one naming it and the system's reason), and
// calls UpgradeFW with the log file made absolute (the wrapper would put a
// relative one under the library's folder). Returns the entry's code with
// the reason the wrapper gave it.
RunOutcome upgrade_command(const UpgradeOptions& options, const ErrorTable& error_info, RunProgress& progress,
                           TransportFactory factory = make_transport);

}  // namespace vrdl

// The firmware size check: whether the files that an upgrade rebuilds fit
// the partitions that the package's firmware description gives them, and
// whether its download scripts keep to the partitions. It prepares the
// package and translates its scripts as an upgrade does, opens no transport
// and talks to no device.
#pragma once

#include <optional>
#include <string>

namespace vrdl {

struct FirmWareSizeResult {
  // Greater than 0: the bytes by which `file` exceeds its partition (the
  // first such file, rebuilt or written by a script at a partition's
  // address). 0 or less: everything rebuilt fits, and the value is
  // minus the bytes still free in the tone SDFS `file` (0 when there is no
  // tone SDFS entry, `file` then empty).
  long long result = 0;
  std::string file;
  // The preparation's failure, when it failed: its text and kind. The
  // result then covers only what was rebuilt before the failure, so a
  // result of 0 or less with a failure does not mean that the package fits.
  // Also "OPERATION FAIL" when a script erases or writes over a partition
  // that the run keeps (the faults have been shown with their lines).
  std::optional<std::string> failure;
  std::string failure_kind;

  bool exceeds() const { return result > 0; }
  bool fits() const { return result <= 0 && !failure; }
};

// Logs to `log_file` (and the console) at info, prepares `fw` with the
// firmware-script library `script_dll` (device index 0), and reports in one
// status line (MSG_STATUS): "Exceed %d Bytes in %s" for the first file that
// exceeds its partition, else "Still available for %d Bytes in %s" for the
// tone SDFS. A preparation failure is logged as the warning "%s(%s)" (kind,
// text) and shown as a status line, and the check goes on with what was
// rebuilt. After a preparation without failure, when no rebuilt file
// exceeds, the product script and (when the package names one) the upgrade
// script are translated with only the partition rules of
// Production::VrdlScriptParse counting: a file too big for the partition at
// whose address it is written is told as such (then "Exceed %d Bytes in
// %s"); a range over a kept partition, as a fault of its line; a
// whole-storage erase of kept factory data, once. Never throws for a bad package or library; a log file that
// cannot be opened throws Error (kind "IOError") before anything is read.
FirmWareSizeResult CheckFirmWareSize(const std::string& log_file, const std::string& script_dll,
                                     const std::string& fw);

}  // namespace vrdl

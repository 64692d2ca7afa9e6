#include "host/ota.h"

#include "Otamill/firmware_convert.h"
#include "core/console.h"
#include "core/run_files.h"
#include "host/script_library.h"

namespace vrdl {

RunOutcome ota_command(const std::string& package, const std::string& output, const std::string& script_lib,
                       const std::string& log_file) {
  // The log first, then the rest: an output that can never be written, or
  // one over another file of the run, is told before the package is read.
  RunFiles run;
  run.add_output("log file", log_file);
  const std::string lib = script_library_file(script_lib);
  run.add_input("package", package);
  run.add_input("firmware-script library", lib);
  run.add_output("output file", output);
  // The library's operator messages (a file taken from beside the package)
  // are console lines, as for every command.
  const ScriptMessages messages(lib, [](int level, const std::string& line) {
    if (level == kScriptErrorLevel) console_print(line);
  });
  std::string reason;
  if (Build_OTAFile(lib, package, output, log_file, &reason) == 0) return RunOutcome::success(output);
  // The entry's own record goes to the log (and says nothing when the package
  // does not allow OTA output); the operator's last line says why in any case.
  return RunOutcome::failure_told(1, reason);
}

}  // namespace vrdl

#include "host/recover.h"

#include <fmt/format.h>

#include <vector>

#include "Otamill/recovery_file.h"
#include "core/console.h"
#include "core/output_file.h"
#include "core/run_files.h"
#include "host/script_library.h"

namespace vrdl {

RunOutcome recover_command(const RecoverRequest& request) {
  try {
    // The log first, then the rest: an output that can never be written, or
    // one over another file of the run, is told before the package is read.
    const std::string lib = script_library_file(request.script_lib);
    RunFiles run;
    run.add_output("log file", request.log_file);
    run.add_input("package", request.package);
    run.add_input("firmware-script library", lib);
    if (!request.from_package) run.add_input("input", request.input);
    run.add_output("output file", request.output);
    Logger log(request.log_file);
    // The library's operator messages (a file taken from beside the package)
    // are console lines, as for every command.
    const ScriptMessages messages(lib, [](int level, const std::string& line) {
      if (level == kScriptErrorLevel) console_print(line);
    });
    const RecoveryFileSummary s = build_recovery_file(
        {request.package, request.input, request.output, lib, request.from_package}, log, run);
    console_print(fmt::format("recovery image of {} ({} bytes): {} segments of {} bytes, img_size {}, img_chksum 0x{:08X}",
                              request.input, s.input_size, s.segments, s.unit, s.img_size, s.img_chksum));
    console_print(fmt::format("written to {} ({} bytes)", request.output, s.file_size));
    return RunOutcome::success(request.output);
  } catch (const std::exception& e) {
    return RunOutcome::failure_told(1, e.what());
  }
}

}  // namespace vrdl

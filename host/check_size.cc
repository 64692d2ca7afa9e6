#include "host/check_size.h"

#include "Upgrade/size_check.h"
#include "core/console.h"
#include "core/run_files.h"
#include "host/script_library.h"

namespace vrdl {

RunOutcome check_size_command(const std::string& package, const std::string& script_lib,
                              const std::string& log_file, const ErrorTable& error_info) {
  RunFiles run;
  run.add_output("log file", log_file);
  const std::string lib = script_library_file(script_lib);
  run.add_input("package", package);
  run.add_input("firmware-script library", lib);
  const ScriptMessages messages(lib, [](int level, const std::string& line) {
    if (level >= kScriptStatusLevel) console_print(line);
  });
  const FirmWareSizeResult r = CheckFirmWareSize(log_file, lib, package);
  if (r.exceeds())
    return RunOutcome::failure(error_info.failure_code("FW TOO BIG", "OPERATION FAIL"),
                               r.failure.value_or(""));
  if (r.failure)
    return RunOutcome::failure(error_info.failure_code(*r.failure, "OPERATION FAIL"), *r.failure);
  return RunOutcome::success();
}

}  // namespace vrdl

#include "host/check_size.h"

#include "Upgrade/size_check.h"
#include "core/console.h"
#include "host/script_library.h"

namespace vrdl {

int check_size_command(const std::string& package, const std::string& script_lib, const std::string& log_file,
                       const ErrorTable& error_info) {
  const std::string lib = script_library_file(script_lib);
  const ScriptMessages messages(lib, [](int level, const std::string& line) {
    if (level >= 2) console_print(line);
  });
  const FirmWareSizeResult r = CheckFirmWareSize(log_file, lib, package);
  if (r.exceeds()) return error_info.failure_code("FW TOO BIG", "OPERATION FAIL");
  if (r.failure) return error_info.failure_code(*r.failure, "OPERATION FAIL");
  return 0;
}

}  // namespace vrdl

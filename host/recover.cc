#include "host/recover.h"

#include <vector>

#include <fmt/format.h>

#include "Otamill/recovery_file.h"
#include "core/console.h"
#include "core/output_file.h"
#include "core/same_file.h"
#include "host/last_line.h"
#include "host/script_library.h"

namespace vrdl {

int recover_command(const RecoverRequest& request) {
  try {
    const std::string lib = script_library_file(request.script_lib);
    std::vector<RunInput> inputs = {{"package", request.package}, {"firmware-script library", lib}};
    if (!request.from_package) inputs.push_back({"input", request.input});
    refuse_output_over_inputs(request.output, "output file", inputs);
    refuse_output_over_inputs(request.log_file, "log file", inputs);
    // An output that can never be written is told before the package is read.
    output_destination(request.output);
    Logger log(request.log_file);
    // The library's operator messages (a file taken from beside the package)
    // are console lines, as for every command.
    const ScriptMessages messages(lib, [](int level, const std::string& line) {
      if (level == kScriptErrorLevel) console_print(line);
    });
    const RecoveryFileSummary s = build_recovery_file(
        {request.package, request.input, request.output, lib, request.from_package}, log);
    console_print(fmt::format("recovery image of {} ({} bytes): {} segments of {} bytes, img_size {}, img_chksum 0x{:08X}",
                              request.input, s.input_size, s.segments, s.unit, s.img_size, s.img_chksum));
    console_print(fmt::format("written to {} ({} bytes)", request.output, s.file_size));
    return 0;
  } catch (const std::exception& e) {
    console_print(failed_line("recover", e.what(), 1));
    return 1;
  }
}

}  // namespace vrdl

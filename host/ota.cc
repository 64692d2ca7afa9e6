#include "host/ota.h"

#include "Otamill/firmware_convert.h"
#include "core/console.h"
#include "core/output_file.h"
#include "core/same_file.h"
#include "host/last_line.h"
#include "host/script_library.h"

namespace vrdl {

int ota_command(const std::string& package, const std::string& output, const std::string& script_lib,
                const std::string& log_file) {
  const std::string lib = script_library_file(script_lib);
  const RunInput inputs[] = {{"package", package}, {"firmware-script library", lib}};
  refuse_output_over_inputs(output, "output file", inputs);
  refuse_output_over_inputs(log_file, "log file", inputs);
  // An output that can never be written is told before the package is read.
  output_destination(output);
  std::string reason;
  if (Build_OTAFile(lib, package, output, log_file, &reason) == 0) return 0;
  // The entry's own record goes to the log (and says nothing when the package
  // does not allow OTA output); the operator's last line says why in any case.
  console_print(failed_run_line(ErrorTable{}, 1, "ota", reason));
  return 1;
}

}  // namespace vrdl

#include "host/upgrade.h"

#include <cstdio>
#include <filesystem>
#include <regex>

#include <fmt/format.h>

#include "Upgrade/upgrade_entry.h"
#include "core/console.h"
#include "core/error.h"
#include "core/printable.h"
#include "core/run_files.h"
#include "host/last_line.h"
#include "host/progress.h"
#include "host/script_library.h"

namespace vrdl {

namespace {

// Message levels of the firmware-script library.
constexpr int kStatusLevel = 2;
constexpr int kErrorLevel = 3;

using set_filter_fn = int (*)(int, int);

}  // namespace

std::pair<int, int> parse_usb_id(const std::string& text) {
  static const std::regex form("(?:0[xX])?([0-9A-Fa-f]{1,4}):(?:0[xX])?([0-9A-Fa-f]{1,4})");
  std::smatch m;
  if (!std::regex_match(text, m, form))
    throw Error(fmt::format("--usb-id {}: expected VID:PID in hexadecimal (such as 1d6b:0104)", text), "ValueError");
  return {std::stoi(m[1].str(), nullptr, 16), std::stoi(m[2].str(), nullptr, 16)};
}

int upgrade_command(const UpgradeOptions& options, const ErrorTable& error_info, ProgressDisplay& display,
                    TransportFactory factory) {
  RunFiles run;
  run.add_output("log file", options.log);
  // Named in a refusal as the operator gave it; loaded by its absolute path.
  const std::string lib_given = script_library_file(options.script_lib);
  run.add_input("package", options.package);
  run.add_input("firmware-script library", lib_given);
  const std::string lib = std::filesystem::absolute(lib_given).string();
  std::optional<std::pair<int, int>> usb_id;
  if (!options.usb_id.empty()) usb_id = parse_usb_id(options.usb_id);

  // The wrapper loads the USB access library from the tool folder, the
  // folder of the firmware-script library; the filter is set on that very
  // library before any port is opened.
  const std::string usb_lib = (std::filesystem::path(lib).parent_path() / kUsbLibraryName).string();
  NativeLibrary usb;
  if (usb_id) {
    usb = NativeLibrary::try_open(usb_lib);
    const auto set_filter = usb.find_function<set_filter_fn>("Py_VRDL_SetFilter");
    if (!set_filter)
      std::fprintf(stderr, "vrdl: warning: %s has no USB device filter; --usb-id %s is not used\n",
                   printable(usb_lib).c_str(), printable(options.usb_id).c_str());
    else if (set_filter(usb_id->first, usb_id->second) != 0)
      throw Error(fmt::format("--usb-id {}: refused by {}", options.usb_id, usb_lib), "ValueError");
  }

  bool run_ended = false;  // the runner's closing 100 arrived
  const ScriptMessages messages(
      lib,
      [&display](int level, const std::string& line) {
        if (level == kStatusLevel)
          display.status(line);
        else if (level == kErrorLevel)
          display.message(line);
      },
      [&display, &run_ended](int percent) {
        if (percent >= 100)
          run_ended = true;
        else
          display.progress(percent);
      });
  const std::string log = options.log.empty() ? "" : std::filesystem::absolute(options.log).string();
  const int code = UpgradeFW(ComPort(options.port), log, lib, options.package, options.device_index, error_info,
                             std::move(factory));
  if (code == 0) {
    if (run_ended) display.progress(100);
  } else {
    display.finish(failed_run_line(error_info, code, "upgrade", last_failure_text()));
  }
  return code;
}

}  // namespace vrdl

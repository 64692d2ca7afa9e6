#include "host/upgrade.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "Upgrade/upgrade_entry.h"
#include "core/console.h"
#include "core/error.h"
#include "core/printable.h"
#include "core/run_files.h"
#include "host/progress.h"
#include "host/script_library.h"

namespace vrdl {

namespace {

using set_filter_fn = int (*)(int, int);

// The package is checked before any port is opened: a port that cannot be
// opened would otherwise be the run's verdict on a package that is not
// there. The missing package keeps the entry's own text.
void check_package(const std::string& package) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(package, ec))
    throw Error(fmt::sprintf("Firmware (%s) not exsit!", package), "IOError");
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(package.c_str(), "rb"), &std::fclose);
  if (!f)
    throw Error(fmt::format("cannot open firmware package {}: {}", package, std::strerror(errno)), "IOError");
}

}  // namespace

// The whole text must match, with one to four digits a side, so neither number exceeds 0xFFFF and
// std::stoi cannot overflow: 1d6b:0104 gives {7531, 260}.
std::pair<int, int> parse_usb_id(const std::string& text) {
  static const std::regex form("(?:0[xX])?([0-9A-Fa-f]{1,4}):(?:0[xX])?([0-9A-Fa-f]{1,4})");
  std::smatch m;
  if (!std::regex_match(text, m, form))
    throw Error(fmt::format("--usb-id {}: expected VID:PID in hexadecimal (such as 1d6b:0104)", text), "ValueError");
  return {std::stoi(m[1].str(), nullptr, 16), std::stoi(m[2].str(), nullptr, 16)};
}

RunOutcome upgrade_command(const UpgradeOptions& options, const ErrorTable& error_info, RunProgress& progress,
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
  const std::string usb_lib = usb_library_in(std::filesystem::path(lib).parent_path());
  NativeLibrary usb;
  if (usb_id) {
    usb = NativeLibrary::try_open(usb_lib);
    const auto set_filter = usb.find_function<set_filter_fn>("Py_VRDL_SetFilter");
    if (!set_filter)
      console_error(fmt::format("vrdl: warning: {} has no USB device filter; --usb-id {} is not used",
                                printable(usb_lib), printable(options.usb_id)));
    else if (set_filter(usb_id->first, usb_id->second) != 0)
      throw Error(fmt::format("--usb-id {}: refused by {}", options.usb_id, usb_lib), "ValueError");
  }

  ProgressDisplay& display = progress.display();
  const ScriptMessages messages(
      lib,
      [&display](int level, const std::string& line) {
        if (level == kScriptStatusLevel)
          display.status(line);
        else if (level == kScriptErrorLevel)
          display.message(line);
      },
      [&progress](int percent) { progress.report(percent); });
  check_package(options.package);
  const std::string log = options.log.empty() ? "" : std::filesystem::absolute(options.log).string();
  const EntryResult r = UpgradeFW_result(ComPort(options.port), log, lib, options.package,
                                         options.device_index, error_info, std::move(factory));
  return r.code == 0 ? RunOutcome::success() : RunOutcome::failure(r.code, r.reason);
}

}  // namespace vrdl

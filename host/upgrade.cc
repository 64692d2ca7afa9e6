#include "host/upgrade.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include <fmt/format.h>

#include "Upgrade/upgrade_entry.h"
#include "core/console.h"
#include "core/error.h"
#include "host/check_size.h"
#include "host/commands.h"
#include "host/progress.h"
#include "tomewell/tomewell_abi.h"

namespace vrdl {

namespace {

// Message levels of the firmware-script library.
constexpr int kStatusLevel = 2;
constexpr int kErrorLevel = 3;

struct Route {
  ProgressDisplay* display;
  bool run_ended = false;  // the runner's closing 100 arrived
};

void on_message(void* user, int level, int device_index, const char* text, int length) {
  auto* route = static_cast<Route*>(user);
  const std::string line(text, static_cast<std::size_t>(length));
  if (device_index < 0)
    std::fprintf(stderr, "tomewell: %s\n", line.c_str());  // the library's own diagnostics
  else if (level == kStatusLevel)
    route->display->status(line);
  else if (level == kErrorLevel)
    route->display->message(line);
}

void on_progress(void* user, int /*device_index*/, int percent) {
  auto* route = static_cast<Route*>(user);
  if (percent >= 100)
    route->run_ended = true;
  else
    route->display->progress(percent);
}

// A shared library opened for the length of the run (the transport and the
// entry open the same file and so get the same library).
class Library {
 public:
  explicit Library(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (handle_) dlclose(handle_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  void* symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }
  bool loaded() const { return handle_ != nullptr; }

 private:
  void* handle_;
};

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
  const std::string lib =
      std::filesystem::absolute(options.script_lib.empty() ? default_script_lib() : options.script_lib).string();
  std::optional<std::pair<int, int>> usb_id;
  if (!options.usb_id.empty()) usb_id = parse_usb_id(options.usb_id);

  // The wrapper loads the USB access library from the tool folder, the
  // folder of the firmware-script library; the filter is set on that very
  // library before any port is opened.
  const std::string usb_lib = (std::filesystem::path(lib).parent_path() / kUsbLibraryName).string();
  std::optional<Library> usb;
  if (usb_id) {
    usb.emplace(usb_lib);
    const auto set_filter = reinterpret_cast<set_filter_fn>(usb->symbol("Py_VRDL_SetFilter"));
    if (!set_filter)
      std::fprintf(stderr, "vrdl: warning: %s has no USB device filter; --usb-id %s is not used\n", usb_lib.c_str(),
                   options.usb_id.c_str());
    else if (set_filter(usb_id->first, usb_id->second) != 0)
      throw Error(fmt::format("--usb-id {}: refused by {}", options.usb_id, usb_lib), "ValueError");
  }

  Route route{&display};
  Library script(lib);
  const auto set_sink = reinterpret_cast<tomewell_set_sink_fn>(script.symbol("Tomewell_SetSink"));
  // The sink points at this frame: it is taken back on every way out.
  struct SinkRegistration {
    tomewell_set_sink_fn set;
    ~SinkRegistration() {
      if (set) set(nullptr, nullptr, nullptr);
    }
  } registration{set_sink};
  if (set_sink) set_sink(&on_message, &on_progress, &route);
  const std::string log = options.log.empty() ? "" : std::filesystem::absolute(options.log).string();
  const int code = UpgradeFW(ComPort(options.port), log, lib, options.package, options.device_index, error_info,
                             std::move(factory));
  if (code == 0) {
    if (route.run_ended) display.progress(100);
  } else {
    display.finish(failed_run_line(error_info, code, "upgrade", last_failure_text()));
  }
  return code;
}

}  // namespace vrdl

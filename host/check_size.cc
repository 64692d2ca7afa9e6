#include "host/check_size.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "Upgrade/size_check.h"
#include "core/console.h"
#include "host/commands.h"
#include "tomewell/tomewell_abi.h"

namespace vrdl {

std::string default_script_lib() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto folder = ec ? std::filesystem::current_path() : exe.parent_path();
  return (folder / "libTomewell.so").string();
}

namespace {

void print_message(void*, int level, int device_index, const char* text, int length) {
  const std::string_view line(text, static_cast<std::size_t>(length));
  if (device_index < 0) {
    // The library's own diagnostics, such as why it refused a package.
    std::fprintf(stderr, "tomewell: %.*s\n", length, text);
  } else if (level >= 2) {
    console_print(line);
  }
}

// Routes the library's messages to this program while it lives. The
// library is the very one the check loads (a second load of a file gives
// the same library); when it cannot be loaded, the check reports that.
class MessageRoute {
 public:
  explicit MessageRoute(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return;
    set_sink_ = reinterpret_cast<tomewell_set_sink_fn>(dlsym(handle_, "Tomewell_SetSink"));
    if (set_sink_) set_sink_(&print_message, nullptr, nullptr);
  }
  ~MessageRoute() {
    if (set_sink_) set_sink_(nullptr, nullptr, nullptr);
    if (handle_) dlclose(handle_);
  }
  MessageRoute(const MessageRoute&) = delete;
  MessageRoute& operator=(const MessageRoute&) = delete;

 private:
  void* handle_ = nullptr;
  tomewell_set_sink_fn set_sink_ = nullptr;
};

int never_zero(int code) { return code == 0 ? 1 : code; }

}  // namespace

int check_size_command(const std::string& package, const std::string& script_lib, const std::string& log_file,
                       const ErrorTable& error_info) {
  const std::string lib = script_lib.empty() ? default_script_lib() : script_lib;
  MessageRoute route(lib);
  const FirmWareSizeResult r = CheckFirmWareSize(log_file, lib, package);
  const int operation_fail = never_zero(error_info.get("OPERATION FAIL", 1));
  int code = 0;
  if (r.exceeds())
    code = never_zero(error_info.get("FW TOO BIG", operation_fail));
  else if (r.failure)
    code = never_zero(error_info.get(*r.failure, operation_fail));
  if (code != 0) console_print(failed_run_line(error_info, code, "check-size", r.failure.value_or("")));
  return code;
}

}  // namespace vrdl

#include "host/script_library.h"

#include <utility>

#include "Vaultkit/script_library.h"
#include "core/console.h"
#include "core/printable.h"

namespace vrdl {

std::string script_library_file(const std::string& chosen) {
  return chosen.empty() ? beside_program(kScriptLibraryName) : chosen;
}

ScriptMessages::ScriptMessages(const std::string& path, MessageFn on_message, ProgressFn on_progress)
    : on_message_(std::move(on_message)), on_progress_(std::move(on_progress)) {
  NativeLibrary library = NativeLibrary::try_open(path);
  set_sink_ = library.find_function<tomewell_set_sink_fn>("Tomewell_SetSink");
  if (!set_sink_) return;
  set_sink_(&ScriptMessages::message, on_progress_ ? &ScriptMessages::progress : nullptr, this);
  // The sink lives in the library's own memory for as long as the library is
  // loaded; unloading it after the run would drop that memory unfreed. Kept
  // loaded for good, as the entry's own load of the same file is.
  library.release();
}

ScriptMessages::~ScriptMessages() {
  // The sink points at this object: it is taken back on every way out.
  if (set_sink_) set_sink_(nullptr, nullptr, nullptr);
}

void ScriptMessages::message(void* user, int level, int device_index, const char* text, int length) {
  auto* self = static_cast<ScriptMessages*>(user);
  const std::string line(text, static_cast<std::size_t>(length));
  // No device: the library's own diagnostics, such as why it refused a package.
  if (device_index < 0)
    console_error("tomewell: " + printable(line));
  else
    // The texts name files of the package's folder and come from packages:
    // a terminal must not take any of their bytes as a command.
    self->on_message_(level, printable(line));
}

void ScriptMessages::progress(void* user, int /*device_index*/, int percent) {
  static_cast<ScriptMessages*>(user)->on_progress_(percent);
}

}  // namespace vrdl

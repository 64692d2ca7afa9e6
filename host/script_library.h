// The firmware-script library from the host's side: which file a command
// uses, and where the library's messages go while the command runs.
#pragma once

#include <functional>
#include <string>

#include "core/native_library.h"
#include "tomewell/tomewell_abi.h"

namespace vrdl {

// The levels of the library's messages to the host: a run's status text,
// and an operator message (an error, or a notice such as a file taken from
// beside the package).
inline constexpr int kScriptStatusLevel = 2;
inline constexpr int kScriptErrorLevel = 3;

// `chosen` (--script-lib), or the default library beside the running program
// when it is empty.
std::string script_library_file(const std::string& chosen);

// Routes the messages and progress of the firmware-script library at `path`
// to the host while it lives, and takes them back when it goes. It loads that
// library itself and keeps it loaded for the rest of the process: it is the
// very one the command's entry loads from the same path (a second load of a
// file gives the same library). A library that
// cannot be loaded, or has no sink setter, is left alone; the entry reports
// what is wrong with it. The library's own diagnostics (no device) go to
// standard error as "tomewell: TEXT", TEXT as printable() gives it; the
// others to `on_message`.
class ScriptMessages {
 public:
  using MessageFn = std::function<void(int level, const std::string& text)>;
  using ProgressFn = std::function<void(int percent)>;

  // Without `on_progress` the library keeps its progress to itself.
  ScriptMessages(const std::string& path, MessageFn on_message, ProgressFn on_progress = nullptr);
  ~ScriptMessages();
  ScriptMessages(const ScriptMessages&) = delete;
  ScriptMessages& operator=(const ScriptMessages&) = delete;

 private:
  static void message(void* user, int level, int device_index, const char* text, int length);
  static void progress(void* user, int device_index, int percent);

  MessageFn on_message_;
  ProgressFn on_progress_;
  tomewell_set_sink_fn set_sink_ = nullptr;
};

}  // namespace vrdl

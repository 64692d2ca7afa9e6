// Where a native library's operator messages and progress reports go: the
// functions a host registers (the library's exported setter), else defaults
// that print to standard error.
//
// A host's status thread and its caller's thread send at the same time; the
// lock makes each delivery whole and orders it against a change of sink. It
// is recursive so that a sink may itself send a message.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace vrdl::cabi {

// The message function of our libraries' ABIs: `text` is zero-terminated,
// `length` bytes long.
using MessageFn = void (*)(void* user, int level, int device_index, const char* text, int length);

// "<library> [<LEVEL>] device <n>: <text>" as one line on standard error;
// levels 0 to 4 by name (MSGBOX, LOG, STATUS, ERROR, PROGRESS), others by
// number. `text` (from a package or a device) goes out as printable()
// gives it (core/printable.h).
void print_message(const char* library, int level, int device_index, std::string_view text);
// `line` (ended by the caller) on standard error, whole, flushed.
void print_line(const std::string& line);

// One library's sink. `ProgressFn` is its ABI's progress function type:
// user data first, then the report's arguments.
template <class ProgressFn>
class MessageSink {
 public:
  MessageSink(MessageFn default_message, ProgressFn default_progress)
      : default_message_(default_message),
        default_progress_(default_progress),
        on_message_(default_message),
        on_progress_(default_progress) {}

  // The host's functions and their user data; a null function brings back
  // the default.
  void set(MessageFn on_message, ProgressFn on_progress, void* user) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    on_message_ = on_message ? on_message : default_message_;
    on_progress_ = on_progress ? on_progress : default_progress_;
    user_ = user;
  }

  void message(int level, int device_index, std::string_view text) {
    std::string copy(text);  // zero-terminated for the sink
    std::lock_guard<std::recursive_mutex> l(mu_);
    on_message_(user_, level, device_index, copy.c_str(), static_cast<int>(copy.size()));
  }

  template <class... Args>
  void progress(Args... args) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    on_progress_(user_, args...);
  }

 private:
  const MessageFn default_message_;
  const ProgressFn default_progress_;
  std::recursive_mutex mu_;
  MessageFn on_message_;
  ProgressFn on_progress_;
  void* user_ = nullptr;
};

}  // namespace vrdl::cabi

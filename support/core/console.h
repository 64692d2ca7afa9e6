// Standard output of the process, as the system's status lines use it. One
// sink per process; tests capture it with ScopedConsoleCapture.
#pragma once

#include <string>
#include <string_view>

namespace vrdl {

// Writes `line` and a line end to the console sink, whole, and flushes it.
// The line goes out as printable_lines() gives it (core/printable.h): a
// control byte other than tab, CR and LF, a C1 control or a byte of
// invalid UTF-8 is written as "\xNN". Once a write finds that standard
// output has no reader, no more lines are written to it.
void console_print(std::string_view line);

// Writes `line` and a line end to standard error, whole, as console_print
// writes its lines (escaped, and no more once standard error has no reader).
// For the host's own warnings; log records have the logger.
void console_error(std::string_view line);

// From the call on (`drop` true), a line that is the same as the console
// line just before it is left out: a failure that two layers report in turn
// reaches the operator once. Log records are no console lines; each is kept.
// Off at the start of a process.
void console_drop_repeats(bool drop);

// Collects every console line written while it lives (nested captures stack).
class ScopedConsoleCapture {
 public:
  ScopedConsoleCapture();
  ~ScopedConsoleCapture();
  ScopedConsoleCapture(const ScopedConsoleCapture&) = delete;
  ScopedConsoleCapture& operator=(const ScopedConsoleCapture&) = delete;

  // Everything captured so far, each line followed by "\n".
  std::string text() const;

 private:
  friend void console_print(std::string_view line);
  ScopedConsoleCapture* previous_;
  std::string text_;
};

}  // namespace vrdl

// Standard output of the process, as the system's status lines use it. One
// sink per process; tests capture it with ScopedConsoleCapture.
#pragma once

#include <string>
#include <string_view>

namespace vrdl {

// Writes `line` and a line end to the console sink, whole, and flushes it.
void console_print(std::string_view line);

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

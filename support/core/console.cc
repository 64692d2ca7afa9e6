#include "core/console.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "core/printable.h"

namespace vrdl {

namespace {
std::mutex g_mu;
ScopedConsoleCapture* g_capture = nullptr;
bool g_drop_repeats = false;
std::optional<std::string> g_last_line;  // none: nothing printed since the setting
bool g_stdout_gone = false;
bool g_stderr_gone = false;
}  // namespace

void console_drop_repeats(bool drop) {
  std::lock_guard<std::mutex> l(g_mu);
  g_drop_repeats = drop;
  g_last_line.reset();
}

void console_print(std::string_view text) {
  // Lines carry names and texts from packages, scripts and devices: none of
  // their bytes may reach the terminal as a command, whoever wrote the line.
  const std::string line = printable_lines(text);
  std::lock_guard<std::mutex> l(g_mu);
  if (g_drop_repeats) {
    if (g_last_line && line == *g_last_line) return;
    g_last_line = line;
  }
  if (g_capture) {
    g_capture->text_.append(line);
    g_capture->text_.push_back('\n');
    return;
  }
  // Once the reader of standard output has gone (a pipe into a program that
  // ended), nothing more is written there: the run goes on without it.
  if (g_stdout_gone) return;
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  if (std::fflush(stdout) != 0 && errno == EPIPE) g_stdout_gone = true;
}

void console_error(std::string_view text) {
  const std::string line = printable_lines(text);
  std::lock_guard<std::mutex> l(g_mu);
  if (g_stderr_gone) return;
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  if (std::fflush(stderr) != 0 && errno == EPIPE) g_stderr_gone = true;
}

ScopedConsoleCapture::ScopedConsoleCapture() {
  std::lock_guard<std::mutex> l(g_mu);
  previous_ = g_capture;
  g_capture = this;
}

ScopedConsoleCapture::~ScopedConsoleCapture() {
  std::lock_guard<std::mutex> l(g_mu);
  // Captures must end in reverse order of creation, or this could put back a pointer to one
  // already destroyed.
  g_capture = previous_;
}

std::string ScopedConsoleCapture::text() const {
  std::lock_guard<std::mutex> l(g_mu);
  return text_;
}

}  // namespace vrdl

// Logger: the per-call logging object. Each message goes to standard error at
// the console level and, when a log file is named, to that file (append mode)
// at the file level. Two Logger objects never share a destination object:
// each owns its own unregistered logger and sinks. Safe to call from any
// thread; a record is written as one whole line and flushed.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <version>

namespace spdlog {
class logger;
}

namespace vrdl {

// The call site of a log record. clang before 15 lacks the builtin behind
// libstdc++'s std::source_location, so it gets the same few members from the
// older location builtins.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) noexcept {
    SourceLocation loc;
    loc.file_ = file;
    loc.line_ = line;
    loc.function_ = function;
    return loc;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr unsigned line() const noexcept { return line_; }
  constexpr const char* function_name() const noexcept { return function_; }

 private:
  const char* file_ = "";
  unsigned line_ = 0;
  const char* function_ = "";
};
#endif

enum LogLevel : int { NOTSET = 0, DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

// Level names to level numbers ("NOTSET" .. "CRITICAL").
extern const std::map<std::string, int> LOGLEVEL;

// A log file that could not be written while a run went on (a full disk, a
// file-size limit, an I/O error): the first such file of the process since
// the last clear, with the system's text of why. A Logger whose file fails
// writes no more to that file; its other destination goes on.
struct LogFileFailure {
  std::string path;
  std::string reason;  // "No space left on device", "File too large", ...
};
std::optional<LogFileFailure> log_file_failure();
void clear_log_file_failure();

class Logger {
 public:
  // `path` empty: console only. Throws Error (kind "IOError") when the file
  // cannot be opened, with the system's reason: "PATH: cannot open the log
  // file: Permission denied", or, for what is not a regular file (a
  // symbolic link followed), its kind as every output names it ("PATH is a
  // FIFO, not a regular file; refusing to write over it"); no Logger is made
  // then. Never waits to open the file.
  explicit Logger(const std::string& path = "", int clevel = INFO, int Flevel = INFO);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // One finished text each, written as printable_lines() gives it
  // (core/printable.h) to both destinations. The issuing source file's stem
  // and line are taken from the call site. Never throw.
  void debug(std::string_view message, SourceLocation loc = SourceLocation::current());
  void info(std::string_view message, SourceLocation loc = SourceLocation::current());
  void warning(std::string_view message, SourceLocation loc = SourceLocation::current());
  void error(std::string_view message, SourceLocation loc = SourceLocation::current());
  void critical(std::string_view message, SourceLocation loc = SourceLocation::current());

  // The level given at construction, and whether the long record format is in use.
  int console_level() const { return clevel_; }
  int file_level() const { return flevel_; }
  // The log file as it was named; empty: the console only.
  const std::string& file_path() const { return path_; }
  bool long_format() const { return clevel_ == DEBUG || flevel_ == DEBUG; }

 private:
  void write(int level, std::string_view message, const SourceLocation& loc);

  int clevel_;
  int flevel_;
  std::string path_;
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace vrdl

#include "logger/logger.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <cstdio>
#include <system_error>

#include "core/error.h"
#include "core/output_file.h"
#include "core/printable.h"

namespace vrdl {

const std::map<std::string, int> LOGLEVEL = {
    {"NOTSET", NOTSET}, {"DEBUG", DEBUG},     {"INFO", INFO},
    {"WARNING", WARNING}, {"ERROR", ERROR}, {"CRITICAL", CRITICAL},
};

namespace {

spdlog::level::level_enum to_spdlog(int level) {
  // Our levels are 10 apart; a level between two names filters like the next
  // name up, as a numeric comparison would.
  if (level <= NOTSET) return spdlog::level::trace;
  if (level <= DEBUG) return spdlog::level::debug;
  if (level <= INFO) return spdlog::level::info;
  if (level <= WARNING) return spdlog::level::warn;
  if (level <= ERROR) return spdlog::level::err;
  if (level <= CRITICAL) return spdlog::level::critical;
  return spdlog::level::off;
}

// "%(module)s": the issuing source file's name without folder or extension.
class ModuleFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name = msg.source.filename ? msg.source.filename : "";
    auto slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    auto dot = name.find('.');
    if (dot != std::string_view::npos) name = name.substr(0, dot);
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<ModuleFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter(bool long_format) {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n");
  f->add_flag<ModuleFlag>('*');
  f->set_pattern(long_format ? "[%*]: (%#) (%Y-%m-%d %H:%M:%S,%e) %v" : "(%Y-%m-%d %H:%M:%S,%e) %v");
  return f;
}

std::mutex g_failure_mu;
std::optional<LogFileFailure> g_failure;

void record_failure(const std::string& path, int err) {
  std::lock_guard<std::mutex> l(g_failure_mu);
  if (!g_failure) g_failure = LogFileFailure{path, std::generic_category().message(err != 0 ? err : EIO)};
}

// The log file's sink: a write or flush that fails is recorded once, with the
// system's reason, and the file is written no more. The run goes on; the
// host tells of the missing records at its end.
class RecordingFileSink : public spdlog::sinks::sink {
 public:
  RecordingFileSink(std::shared_ptr<spdlog::sinks::basic_file_sink_mt> inner, std::string path)
      : inner_(std::move(inner)), path_(std::move(path)) {
    inner_->set_level(spdlog::level::trace);
  }
  void log(const spdlog::details::log_msg& msg) override {
    guarded([&] { inner_->log(msg); });
  }
  void flush() override {
    guarded([&] { inner_->flush(); });
  }
  void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> f) override { inner_->set_formatter(std::move(f)); }

 private:
  template <class F>
  void guarded(F&& f) {
    if (failed_.load()) return;
    errno = 0;
    try {
      f();
    } catch (const std::exception&) {
      const int err = errno;
      failed_.store(true);
      record_failure(path_, err);
    }
  }

  std::shared_ptr<spdlog::sinks::basic_file_sink_mt> inner_;
  const std::string path_;
  std::atomic<bool> failed_{false};
};

// The error of a file that cannot be opened: "PATH: cannot open the log
// file: Permission denied", the system's reason.
Error open_error(int err, const std::string& path) {
  return Error(fmt::format("{}: cannot open the log file: {}", path, std::strerror(err)), "IOError");
}

}  // namespace

Logger::Logger(const std::string& path, int clevel, int Flevel)
    : clevel_(clevel), flevel_(Flevel), path_(path) {
  const bool long_fmt = long_format();

  auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  console->set_formatter(make_formatter(long_fmt));
  console->set_level(to_spdlog(clevel));
  std::vector<spdlog::sink_ptr> sinks{console};

  if (!path.empty()) {
    // Opened once by hand first: the file sink would create missing folders
    // and would not report the system's reason. What is not a regular file
    // is named by its kind, as for every output; the open never waits (a
    // FIFO put there meanwhile fails it instead of holding the run).
    (void)output_destination(path);
    const int probe = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (probe < 0) throw open_error(errno, path);
    struct stat st {};
    const bool regular = ::fstat(probe, &st) == 0 && S_ISREG(st.st_mode);
    ::close(probe);
    if (!regular) {
      std::error_code ec;
      throw Error(fmt::format("{} is {}, not a regular file; refusing to write over it", path,
                              file_kind(std::filesystem::status(path, ec).type())),
                  "IOError");
    }
    std::shared_ptr<spdlog::sinks::basic_file_sink_mt> file;
    errno = 0;
    try {
      file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, /*truncate=*/false);
    } catch (const std::exception&) {
      throw open_error(errno != 0 ? errno : EIO, path);
    }
    auto recording = std::make_shared<RecordingFileSink>(file, path);
    recording->set_formatter(make_formatter(long_fmt));
    recording->set_level(to_spdlog(Flevel));
    sinks.push_back(recording);
  }

  // Not registered anywhere: no record reaches any other logger or sink.
  logger_ = std::make_shared<spdlog::logger>("logger", sinks.begin(), sinks.end());
  logger_->set_level(spdlog::level::trace);
  logger_->flush_on(spdlog::level::trace);
  logger_->set_error_handler([](const std::string& msg) { std::fprintf(stderr, "logging error: %s\n", msg.c_str()); });
}

Logger::~Logger() = default;

std::optional<LogFileFailure> log_file_failure() {
  std::lock_guard<std::mutex> l(g_failure_mu);
  return g_failure;
}

void clear_log_file_failure() {
  std::lock_guard<std::mutex> l(g_failure_mu);
  g_failure.reset();
}

void Logger::write(int level, std::string_view message, const SourceLocation& loc) {
  try {
    // Records carry names and texts from packages and devices; standard
    // error and the log file get the same text, with no byte that a terminal
    // (or a pager showing the file) could take as a command.
    logger_->log(spdlog::source_loc{loc.file_name(), static_cast<int>(loc.line()), loc.function_name()},
                 to_spdlog(level), "{}", printable_lines(message));
  } catch (...) {
    // A failing destination never fails the caller.
  }
}

void Logger::debug(std::string_view m, SourceLocation loc) { write(DEBUG, m, loc); }
void Logger::info(std::string_view m, SourceLocation loc) { write(INFO, m, loc); }
void Logger::warning(std::string_view m, SourceLocation loc) { write(WARNING, m, loc); }
void Logger::error(std::string_view m, SourceLocation loc) { write(ERROR, m, loc); }
void Logger::critical(std::string_view m, SourceLocation loc) { write(CRITICAL, m, loc); }

}  // namespace vrdl

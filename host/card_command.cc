#include "host/card_command.h"

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "Diskpress/card_production.h"
#include "core/console.h"
#include "core/error.h"
#include "core/native_library.h"
#include "core/output_file.h"
#include "core/run_files.h"
#include "host/progress.h"
#include "host/script_library.h"
#include "logger/logger.h"
#include "volforge/volforge_abi.h"

namespace vrdl {

namespace {

namespace fs = std::filesystem;

// Where the library's messages go while the job runs.
struct CardSink {
  ProgressDisplay& progress;
  Logger* log;             // null without --log
  std::string last_error;  // the job's last error message: why it failed
  std::string last_diagnostic;  // the library's own last word on a failure

  static void on_message(void* user, int level, int device_index, const char* text, int length) {
    auto* s = static_cast<CardSink*>(user);
    std::string line(text, static_cast<std::size_t>(length));
    if (level == VOLFORGE_MSG_ERROR) {
      s->last_error = line;
      line = "error: " + line;
    }
    if (level == VOLFORGE_MSG_LOG && device_index == -1) {
      s->last_diagnostic = line;
      line = "card writer: " + line;
    }
    console_print(line);
    if (s->log) s->log->info(line);
  }
  static void on_progress(void* user, int percent) {
    auto* s = static_cast<CardSink*>(user);
    s->progress.progress(percent);
    if (s->log) s->log->info(fmt::format("progress: {}%", percent));
  }
};

// The host's own hold on the card writer library: the same loaded copy that
// the card job loads from the same path.
struct HostCardLibrary {
  volforge_set_disk_fn set_disk = nullptr;
  volforge_set_sink_fn set_sink = nullptr;

  explicit HostCardLibrary(const std::string& path) {
    NativeLibrary library = NativeLibrary::try_open(path);
    if (!library)
      throw Error(fmt::format("card writer library {} cannot be loaded: {}", path, library.error()), "OSError");
    set_disk = library.find_function<volforge_set_disk_fn>("Volforge_SetDisk");
    set_sink = library.find_function<volforge_set_sink_fn>("Volforge_SetSink");
    if (!set_disk || !set_sink) {
      throw Error(fmt::format("card writer library {} has no Volforge_SetDisk or Volforge_SetSink: it cannot be "
                              "given the disk",
                              path),
                  "OSError");
    }
    // Never unloaded: the card job holds the library as well.
    library.release();
  }
};

}  // namespace

RunOutcome card_command(const std::string& package, const std::string& disk, const std::string& script_lib,
                        const std::string& card_lib, const std::string& log_file,
                        const ErrorTable& error_info, ProgressDisplay& progress) {
  RunFiles run;
  run.add_output("log file", log_file);
  std::error_code ec;
  if (!fs::is_regular_file(package, ec))
    throw Error("firmware package " + package + " does not exist or is not a file", "IOError");
  // The disk is written in place, never made or grown: an image file or a
  // block device that is there already.
  const auto disk_type = fs::status(disk, ec).type();
  if (disk_type == fs::file_type::not_found || disk_type == fs::file_type::none)
    throw Error("disk " + disk + " does not exist", "IOError");
  if (disk_type != fs::file_type::regular && disk_type != fs::file_type::block)
    throw Error(
        fmt::format("disk {} is {}, neither an image file nor a block device", disk, file_kind(disk_type)),
        "IOError");

  const std::string script = script_library_file(script_lib);
  const std::string maker = card_lib.empty() ? beside_program("libVolforge.so") : card_lib;
  run.add_input("package", package);
  run.add_input("firmware-script library", script);
  run.add_input("card writer library", maker);
  // A block device is no other file of the run: the log and the inputs are
  // regular files.
  if (disk_type == fs::file_type::regular) run.add_output("card image", disk);
  HostCardLibrary lib(maker);
  std::unique_ptr<Logger> log;
  // The file only: the console has the messages already.
  if (!log_file.empty()) log = std::make_unique<Logger>(log_file, CRITICAL, INFO);

  CardSink sink{progress, log.get(), {}, {}};
  // The firmware-script library's operator messages (a file taken from
  // beside the package) are console lines, as for every command.
  const ScriptMessages messages(script, [&progress](int level, const std::string& line) {
    if (level == kScriptErrorLevel) progress.message(line);
  });
  // The library is left with neither this disk nor this sink, which dies here.
  struct Restore {
    HostCardLibrary& lib;
    ~Restore() {
      lib.set_sink(nullptr, nullptr, nullptr);
      lib.set_disk(nullptr);
    }
  } restore{lib};
  lib.set_disk(disk.c_str());
  lib.set_sink(&CardSink::on_message, &CardSink::on_progress, &sink);
  std::string reason;
  if (WriteCardFW(script, maker, disk, package, log_file, &reason) == 0) return RunOutcome::success(disk);
  if (reason.empty()) reason = sink.last_error;
  // The card writer library said why the disk would not open (another card
  // job holds it, say): that is the operator's news, more than the job's text.
  if (reason == kDiskOpenFailure && !sink.last_diagnostic.empty()) reason += ": " + sink.last_diagnostic;
  return RunOutcome::failure(error_info.failure_code(reason), reason);
}

}  // namespace vrdl

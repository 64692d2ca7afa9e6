// vrdl: the command-line host of the download system. Each subcommand runs
// one entry of the system; the exit status is the entry's result code, 64
// for a command line that cannot be used.
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <csignal>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/interrupt_signals.h"
#include "host/card_command.h"
#include "host/check_size.h"
#include "host/closing.h"
#include "host/default_errors.h"
#include "host/download.h"
#include "host/interrupt.h"
#include "host/ota.h"
#include "host/progress.h"
#include "host/recover.h"
#include "host/revision.h"
#include "host/soak.h"
#include "host/upgrade.h"
#include "host/usage.h"
#include "linkwire/soak.h"

namespace vrdl {
namespace {

constexpr const char* kPortHelp = "the device's port: a device path, a COM name or number, or a USB name";
constexpr const char* kScriptLibHelp = "the firmware-script library (default: libTomewell.so beside vrdl)";

// One subcommand: its parser, and what runs it once its command line is
// known to be good. `check` turns what the parser keeps as text into the
// values (throwing UsageError), `run` returns the run's outcome, which the
// run's closing (host/closing.h) turns into its last line and status.
struct Subcommand {
  std::string name;  // as the run's closing line names it ("soak link")
  CLI::App* cmd = nullptr;
  std::function<void()> check = [] {};
  bool shows_progress = false;      // the run's progress is shown on a display
  bool download_mode_hint = false;  // an interrupt may leave the device in download mode
  std::function<RunOutcome(RunClosing&)> run;
};

bool on_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

Subcommand add_download(CLI::App& app) {
  struct Options {
    std::string script, port, log;
  };
  auto o = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand(
      "download", "run a download script on a device (the device is reset by the operator)");
  cmd->add_option("SCRIPT", o->script, "the download script")->required();
  cmd->add_option("--port", o->port, kPortHelp)->required();
  cmd->add_option("--log", o->log, "also write the run's log to FILE");
  return {.name = "download",
          .cmd = cmd,
          .shows_progress = true,
          .download_mode_hint = true,
          .run = [o](RunClosing& closing) {
            return run_on_device([&](TransportFactory factory) {
              return download_command(o->script, o->port, o->log, default_error_table(), closing.progress(),
                                      "", factory);
            });
          }};
}

Subcommand add_upgrade(CLI::App& app) {
  struct Options {
    UpgradeOptions upgrade;
    std::string device_index = "0";
  };
  auto o = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("upgrade", "upgrade one device from a firmware package");
  cmd->add_option("PACKAGE", o->upgrade.package, "the firmware package")->required();
  cmd->add_option("--port", o->upgrade.port, kPortHelp)->required();
  cmd->add_option("--device-index", o->device_index, "the device's number in messages")
      ->type_name("N")
      ->capture_default_str();
  cmd->add_option(
      "--script-lib", o->upgrade.script_lib,
      "the firmware-script library (default: libTomewell.so beside vrdl); its folder is the tool folder");
  cmd->add_option("--usb-id", o->upgrade.usb_id, "VID:PID (hexadecimal) of USB devices in download mode");
  cmd->add_option("--log", o->upgrade.log, "also write the run's log to FILE");
  return {.name = "upgrade",
          .cmd = cmd,
          .check =
              [o] {
                o->upgrade.device_index =
                    static_cast<int>(parse_whole_number("--device-index", o->device_index, 0, INT_MAX));
                try {
                  if (!o->upgrade.usb_id.empty()) parse_usb_id(o->upgrade.usb_id);
                } catch (const std::exception& e) {
                  throw UsageError(e.what());
                }
              },
          .shows_progress = true,
          .download_mode_hint = true,
          .run =
              [o](RunClosing& closing) {
                return run_on_device([&](TransportFactory factory) {
                  return upgrade_command(o->upgrade, default_error_table(), closing.progress(), factory);
                });
              }};
}

Subcommand add_check_size(CLI::App& app) {
  struct Options {
    std::string package, script_lib, log;
  };
  auto o = std::make_shared<Options>();
  CLI::App* cmd =
      app.add_subcommand("check-size", "tell whether the files a package rebuilds fit their partitions");
  cmd->add_option("PACKAGE", o->package, "the firmware package")->required();
  cmd->add_option("--script-lib", o->script_lib, kScriptLibHelp);
  cmd->add_option("--log", o->log, "also write the check's log to FILE");
  return {.name = "check-size", .cmd = cmd, .run = [o](RunClosing&) {
            return run_to_completion(
                [&] { return check_size_command(o->package, o->script_lib, o->log, default_error_table()); });
          }};
}

Subcommand add_soak_link(CLI::App& soak) {
  struct Options {
    std::string port, log, cycles = std::to_string(kLinkTestCycles);
    int cycle_count = kLinkTestCycles;
  };
  auto o = std::make_shared<Options>();
  CLI::App* cmd = soak.add_subcommand("link", "connect, payload and rate changes, reboot; repeated");
  cmd->add_option("--port", o->port, kPortHelp)->required();
  cmd->add_option("--log", o->log, "also write the run's log to FILE");
  cmd->add_option("--cycles", o->cycles, "cycles to run")->type_name("N")->capture_default_str();
  return {
      .name = "soak link",
      .cmd = cmd,
      .check =
          [o] { o->cycle_count = static_cast<int>(parse_whole_number("--cycles", o->cycles, 1, INT_MAX)); },
      .run =
          [o](RunClosing&) {
            return run_on_device([&](TransportFactory factory) {
              return soak_link_command(o->port, o->log, default_error_table(), o->cycle_count, "", factory);
            });
          }};
}

Subcommand add_soak_session(CLI::App& soak) {
  struct Options {
    std::string port, log, address = fmt::format("0x{:X}", kSoakStartAddress), output = ".";
    std::uint32_t block_address = kSoakStartAddress;
  };
  auto o = std::make_shared<Options>();
  CLI::App* cmd = soak.add_subcommand(
      "session", "write and read back one memory block 100 times; the data is left in a folder");
  cmd->add_option("--port", o->port, kPortHelp)->required();
  cmd->add_option("--log", o->log, "also write the run's log to FILE");
  cmd->add_option("--address", o->address, "memory address of the block")
      ->type_name("ADDR")
      ->capture_default_str();
  cmd->add_option("--output", o->output, "folder in which the data folder (dataN) is made")
      ->capture_default_str();
  return {
      .name = "soak session",
      .cmd = cmd,
      .check =
          [o] {
            o->block_address =
                static_cast<std::uint32_t>(parse_whole_number("--address", o->address, 0, 0xFFFFFFFF, true));
          },
      .run =
          [o](RunClosing&) {
            return run_on_device([&](TransportFactory factory) {
              return soak_session_command(o->port, o->log, default_error_table(), o->block_address, o->output,
                                          "", factory);
            });
          }};
}

Subcommand add_recover(CLI::App& app) {
  auto r = std::make_shared<RecoverRequest>();
  CLI::App* cmd = app.add_subcommand(
      "recover", "build the recovery image (compressed, with its head) of a firmware image");
  cmd->add_option("PACKAGE", r->package, "the firmware package")->required();
  cmd->add_option("INPUT", r->input,
                  "the firmware image (a file, or with --from-package a file name of the package)")
      ->required();
  cmd->add_option("OUTPUT", r->output, "the recovery image to write")->required();
  cmd->add_option("--script-lib", r->script_lib, "the firmware-script library (default: beside vrdl)");
  cmd->add_option("--log", r->log_file, "also write the run's log to FILE");
  cmd->add_flag("--from-package", r->from_package,
                "INPUT names a file of the package: its rebuilt form (app.bin with its SDFS) or its own");
  return {.name = "recover", .cmd = cmd, .run = [r](RunClosing&) {
            return run_to_completion([&] { return recover_command(*r); });
          }};
}

Subcommand add_ota(CLI::App& app) {
  struct Options {
    std::string package, output, script_lib, log;
  };
  auto o = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("ota", "turn a firmware package into an OTA upgrade file");
  cmd->add_option("PACKAGE", o->package, "the firmware package")->required();
  cmd->add_option("OUTPUT", o->output, "the OTA file to write (replaced whole, or left as it was on failure)")
      ->required();
  cmd->add_option("--script-lib", o->script_lib, kScriptLibHelp);
  cmd->add_option("--log", o->log, "also write the run's log to FILE");
  return {
      .name = "ota", .cmd = cmd, .run = [o](RunClosing&) {
        return run_to_completion([&] { return ota_command(o->package, o->output, o->script_lib, o->log); });
      }};
}

Subcommand add_card(CLI::App& app) {
  struct Options {
    std::string package, disk, script_lib, card_lib, log;
  };
  auto o = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand(
      "card",
      "write an upgrade card (a FAT32 volume carrying the OTA image) onto a disk image or block device");
  cmd->add_option("PACKAGE", o->package, "the firmware package")->required();
  cmd->add_option("--disk", o->disk, "the card: an existing image file or a block device")->required();
  cmd->add_option("--script-lib", o->script_lib, kScriptLibHelp);
  cmd->add_option("--card-lib", o->card_lib, "the card writer library (default: libVolforge.so beside vrdl)");
  cmd->add_option("--log", o->log, "also write the card's messages to FILE");
  return {.name = "card", .cmd = cmd, .shows_progress = true, .run = [o](RunClosing& closing) {
            return run_to_completion([&] {
              return card_command(o->package, o->disk, o->script_lib, o->card_lib, o->log,
                                  default_error_table(), closing.progress().display());
            });
          }};
}

std::string version_text() {
  const std::string revision = source_revision();
  return revision.empty() ? "vrdl " VRDL_VERSION : "vrdl " VRDL_VERSION " (revision " + revision + ")";
}

}  // namespace
}  // namespace vrdl

int main(int argc, char** argv) {
  using namespace vrdl;
  // Under a file-size limit a write fails with its reason ("File too large")
  // and the run ends as any failed command does, instead of dying half-way.
  std::signal(SIGXFSZ, SIG_IGN);
  // A console that goes away (a pipe into a reader that ended) must not end
  // a run half-way through a device or an output: writes to it fail instead,
  // and the run goes on to its end with its log and its status.
  ::signal(SIGPIPE, SIG_IGN);
  CLI::App app{"vrdl - production-line firmware download for devices in download (VRDL) mode", "vrdl"};
  app.require_subcommand(0, 1);
  app.set_version_flag("--version", version_text(), "print the version and exit");
  std::vector<Subcommand> subs = {add_download(app), add_upgrade(app), add_check_size(app)};
  CLI::App* soak = app.add_subcommand("soak", "soak tests of a device's link or download mode");
  soak->require_subcommand(1);
  subs.push_back(add_soak_link(*soak));
  subs.push_back(add_soak_session(*soak));
  subs.push_back(add_recover(app));
  subs.push_back(add_ota(app));
  subs.push_back(add_card(app));
  app.footer(
      "Exit status: the entry's result code (0: success); 64: the command line cannot be used; "
      "130: interrupted.");

  if (argc < 2) {
    std::cerr << app.help() << std::flush;
    return kUsageExit;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help, --version
  } catch (const CLI::ParseError& e) {
    std::cerr << usage_error_line(app, e, std::vector<std::string>(argv + 1, argv + argc)) << std::endl;
    return kUsageExit;
  }
  // A failure is shown once, however many layers report it.
  console_drop_repeats(true);
  for (const Subcommand& sub : subs) {
    if (!sub.cmd->parsed()) continue;
    try {
      sub.check();
    } catch (const UsageError& e) {
      std::cerr << usage_error_line(*sub.cmd, e.what()) << std::endl;
      return kUsageExit;
    }
    // From here to the exit the interrupt signals are held: each run takes
    // them through its watch, and one that comes after the watch ended stays
    // pending, so that the process ends with the run's status and its
    // closing line, never by the signal's default death.
    const sigset_t held = interrupt_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
    std::optional<ProgressDisplay> display;
    if (sub.shows_progress) display.emplace(on_terminal());
    RunClosing closing(sub.name, display ? &*display : nullptr, sub.download_mode_hint);
    return closing.run([&] { return sub.run(closing); });
  }
  std::cerr << app.help() << std::flush;
  return kUsageExit;
}

// vrdl: the command-line host of the download system. Each subcommand runs
// one entry of the system; the exit status is the entry's result code.
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "host/card_command.h"
#include "host/check_size.h"
#include "host/commands.h"
#include "host/error_table.h"
#include "host/interrupt.h"
#include "host/progress.h"
#include "host/upgrade.h"
#include "linkwire/soak.h"

namespace {

// Options every subcommand takes.
struct Common {
  std::string port;
  std::string log;
};

void add_common(CLI::App* cmd, Common& c) {
  cmd->add_option("--port", c.port, "the device's port: a device path, a COM name or number, or a USB name")
      ->required();
  cmd->add_option("--log", c.log, "also write the run's log to FILE");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vrdl;
  CLI::App app{"vrdl - production-line firmware download for devices in download (VRDL) mode"};
  app.require_subcommand(0, 1);

  Common download_opts;
  std::string script;
  CLI::App* download = app.add_subcommand("download", "run a download script on a device (the device is reset by the operator)");
  download->add_option("SCRIPT", script, "the download script")->required();
  add_common(download, download_opts);

  UpgradeOptions upgrade_opts;
  CLI::App* upgrade = app.add_subcommand("upgrade", "upgrade one device from a firmware package");
  upgrade->add_option("PACKAGE", upgrade_opts.package, "the firmware package")->required();
  upgrade->add_option("--port", upgrade_opts.port, "the device's port: a device path, a COM name or number, or a USB name")
      ->required();
  upgrade->add_option("--device-index", upgrade_opts.device_index, "the device's number in messages")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  upgrade->add_option("--script-lib", upgrade_opts.script_lib,
                      "the firmware-script library (default: libTomewell.so beside vrdl); its folder is the tool folder");
  upgrade->add_option("--usb-id", upgrade_opts.usb_id, "VID:PID (hexadecimal) of USB devices in download mode");
  upgrade->add_option("--log", upgrade_opts.log, "also write the run's log to FILE");

  std::string size_package;
  std::string size_lib;
  std::string size_log;
  CLI::App* check_size =
      app.add_subcommand("check-size", "tell whether the files a package rebuilds fit their partitions");
  check_size->add_option("PACKAGE", size_package, "the firmware package")->required();
  check_size->add_option("--script-lib", size_lib, "the firmware-script library (default: libTomewell.so beside vrdl)");
  check_size->add_option("--log", size_log, "also write the check's log to FILE");

  CLI::App* soak = app.add_subcommand("soak", "soak tests of a device's link or download mode");
  soak->require_subcommand(1);
  Common link_opts;
  int cycles = kLinkTestCycles;
  CLI::App* soak_link = soak->add_subcommand("link", "connect, payload and rate changes, reboot; repeated");
  add_common(soak_link, link_opts);
  soak_link->add_option("--cycles", cycles, "cycles to run")->check(CLI::PositiveNumber)->capture_default_str();
  Common session_opts;
  std::uint32_t address = kSoakStartAddress;
  std::string output = ".";
  CLI::App* soak_session =
      soak->add_subcommand("session", "write and read back one memory block 100 times; the data is left in a folder");
  add_common(soak_session, session_opts);
  soak_session->add_option("--address", address, "memory address of the block (default 0xBFD8D000)");
  soak_session->add_option("--output", output, "folder in which the data folder (dataN) is made")
      ->capture_default_str();

  RecoverRequest recover_req;
  CLI::App* recover =
      app.add_subcommand("recover", "build the recovery image (compressed, with its head) of a firmware image");
  recover->add_option("PACKAGE", recover_req.package, "the firmware package")->required();
  recover->add_option("INPUT", recover_req.input, "the firmware image (a file, or with --from-package a file name of the package)")
      ->required();
  recover->add_option("OUTPUT", recover_req.output, "the recovery image to write")->required();
  recover->add_option("--script-lib", recover_req.script_lib, "the firmware-script library (default: beside vrdl)");
  recover->add_option("--log", recover_req.log_file, "also write the run's log to FILE");
  recover->add_flag("--from-package", recover_req.from_package,
                    "INPUT names a file of the package: its rebuilt form (app.bin with its SDFS) or its own");
  std::string ota_package, ota_output, ota_script_lib, ota_log;
  CLI::App* ota = app.add_subcommand("ota", "turn a firmware package into an OTA upgrade file");
  ota->add_option("PACKAGE", ota_package, "the firmware package")->required();
  ota->add_option("OUTPUT", ota_output, "the OTA file to write (replaced whole, or left as it was on failure)")
      ->required();
  ota->add_option("--script-lib", ota_script_lib,
                  "the firmware-script library (default: libTomewell.so beside vrdl)");
  ota->add_option("--log", ota_log, "also write the run's log to FILE");

  std::string card_package, card_disk, card_script_lib, card_lib, card_log;
  CLI::App* card = app.add_subcommand(
      "card", "write an upgrade card (a FAT32 volume carrying the OTA image) onto a disk image or block device");
  card->add_option("PACKAGE", card_package, "the firmware package")->required();
  card->add_option("--disk", card_disk, "the card: an existing image file or a block device")->required();
  card->add_option("--script-lib", card_script_lib, "the firmware-script library (default: libTomewell.so beside vrdl)");
  card->add_option("--card-lib", card_lib, "the card writer library (default: libVolforge.so beside vrdl)");
  card->add_option("--log", card_log, "also write the card's messages to FILE");

  app.footer("Exit status: the entry's result code (0: success).");
  CLI11_PARSE(app, argc, argv);

  const ErrorTable& table = default_error_table();
  try {
    if (download->parsed()) {
      ProgressDisplay progress(::isatty(STDOUT_FILENO) == 1);
      return run_on_device("download", &progress, true, [&](TransportFactory factory) {
        return download_command(script, download_opts.port, download_opts.log, table, progress, "", factory);
      });
    }
    if (upgrade->parsed()) {
      ProgressDisplay display(::isatty(STDOUT_FILENO) == 1);
      return run_on_device("upgrade", &display, true, [&](TransportFactory factory) {
        return upgrade_command(upgrade_opts, table, display, factory);
      });
    }
    if (check_size->parsed()) return check_size_command(size_package, size_lib, size_log, table);
    if (ota->parsed()) {
      return run_to_completion("ota", nullptr,
                               [&] { return ota_command(ota_package, ota_output, ota_script_lib, ota_log); });
    }
    if (card->parsed()) {
      ProgressDisplay progress(::isatty(STDOUT_FILENO) == 1);
      return run_to_completion("card", &progress, [&] {
        return card_command(card_package, card_disk, card_script_lib, card_lib, card_log, progress);
      });
    }
    if (soak_link->parsed())
      return run_on_device("soak", nullptr, false, [&](TransportFactory factory) {
        return soak_link_command(link_opts.port, link_opts.log, table, cycles, "", factory);
      });
    if (soak_session->parsed())
      return run_on_device("soak", nullptr, false, [&](TransportFactory factory) {
        return soak_session_command(session_opts.port, session_opts.log, table, address, output, "", factory);
      });
    if (recover->parsed()) return run_to_completion("recover", nullptr, [&] { return recover_command(recover_req); });
  } catch (const std::exception& e) {
    std::cerr << "vrdl: " << e.what() << std::endl;
    return 1;
  }
  std::cout << app.help() << std::flush;
  return 0;
}

// vrdl: the command-line host of the download system. Each subcommand runs
// one entry of the system; the exit status is the entry's result code.
#include <CLI/CLI.hpp>

#include <iostream>

int main(int argc, char** argv) {
  CLI::App app{"vrdl - production-line firmware download for devices in download (VRDL) mode"};
  app.require_subcommand(0, 1);
  // Subcommands are added as the entries behind them are built.
  app.footer(
      "Planned subcommands: upgrade, download, check-size, ota, card, recover, soak.\n"
      "None is available in this build yet.");
  CLI11_PARSE(app, argc, argv);
  if (app.get_subcommands().empty()) {
    std::cout << app.help() << std::flush;
  }
  return 0;
}

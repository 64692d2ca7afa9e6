// vrdl-devsim: the simulated device as a program. It serves the device on a
// new pseudo-terminal (or a Unix socket for libPortbridge-sim.so), prints the
// path the host opens as its first line, and runs until SIGTERM or SIGINT
// (or, when asked, until the host disconnects or goes away). Each session
// meets the device as it started, like the next board on a line.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "core/error.h"
#include "devsim/endpoints.h"
#include "devsim/fd_line.h"
#include "devsim/sim_device.h"
#include "devsim/usb_boot_gate.h"
#include "vrdlsim/program_layers.h"

namespace vrdl::devsim {
namespace {

int stop_pipe[2] = {-1, -1};

void on_signal(int) {
  const char b = 1;
  // Nothing to do when the pipe is full: a stop is pending anyway.
  [[maybe_unused]] ssize_t n = ::write(stop_pipe[1], &b, 1);
}

void install_signals() {
  if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) throw Error("vrdl-devsim: cannot make a pipe", "OSError");
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

// "1.21" -> 0x01, 0x21: the digits are the bytes' hexadecimal digits.
bool parse_version(const std::string& text, std::uint8_t& major, std::uint8_t& minor) {
  const auto dot = text.find('.');
  if (dot == std::string::npos || dot == 0 || dot > 2 || text.size() - dot - 1 != 2) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != dot && !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  major = static_cast<std::uint8_t>(std::stoi(text.substr(0, dot), nullptr, 16));
  minor = static_cast<std::uint8_t>(std::stoi(text.substr(dot + 1), nullptr, 16));
  return true;
}

// Ends the program (through the stop pipe) when its standard output hangs
// up: the test or pipeline that started it and reads its first line is
// gone, and a device nobody can reach would otherwise run on for ever.
// Ends itself once the stop pipe is readable.
void watch_stdout() {
  for (;;) {
    pollfd fds[2] = {{STDOUT_FILENO, 0, 0}, {stop_pipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents & POLLIN) return;
    if (fds[0].revents & (POLLERR | POLLHUP)) {
      on_signal(0);
      return;
    }
    if (fds[0].revents & POLLNVAL) return;  // no standard output to watch
  }
}

struct Options {
  std::string protocol_version = "1.21";
  bool pace = false;
  std::string dump;
  bool exit_after_disconnect = false;
  std::string socket;
  std::string layer;
  double time_scale = 1.0;
  bool trace = false;
  std::string load;
  std::string chip_type;
  std::string rom_version;
  bool usb_boot = false;
};

// A whole number in decimal or with 0x, within [0, max]; `what` names the option.
std::uint32_t parse_number(const std::string& text, std::uint32_t max, const char* what) {
  std::size_t used = 0;
  unsigned long v = 0;
  try {
    v = std::stoul(text, &used, 0);
  } catch (const std::exception&) {
    used = 0;
  }
  if (text.empty() || used != text.size() || text[0] == '-' || v > max)
    throw Error(fmt::format("vrdl-devsim: {} \"{}\" is not a number from 0 to {}", what, text, max), "ValueError");
  return static_cast<std::uint32_t>(v);
}

// The ROM version as the package writes it: one letter ("B" is 66), or a
// number from 0 to 255.
std::uint8_t parse_rom_version(const std::string& text) {
  if (text.size() == 1 && !std::isdigit(static_cast<unsigned char>(text[0])))
    return static_cast<std::uint8_t>(text[0]);
  return static_cast<std::uint8_t>(parse_number(text, 0xFF, "--rom-version"));
}

int run(const Options& o) {
  std::uint8_t major = 0, minor = 0;
  if (!parse_version(o.protocol_version, major, minor))
    throw Error(fmt::format("vrdl-devsim: --protocol-version \"{}\" is not of the form 1.21", o.protocol_version),
                "ValueError");
  const LayerKind* kind = find_layer(o.layer.empty() ? device_layers().front().name : o.layer);
  if (kind == nullptr) throw Error(fmt::format("vrdl-devsim: --layer \"{}\" is unknown", o.layer), "ValueError");
  if (o.usb_boot && o.socket.empty())
    throw Error("vrdl-devsim: --usb-boot needs --socket (a device attached over USB)", "ValueError");
  LayerOptions layer_options;
  if (!o.chip_type.empty())
    layer_options.chip_type = static_cast<std::uint16_t>(parse_number(o.chip_type, 0xFFFF, "--chip-type"));
  if (!o.rom_version.empty()) layer_options.rom_version = parse_rom_version(o.rom_version);

  DeviceConfig config;
  config.info = default_device_info(major, minor);
  config.strict = true;
  config.time_scale = o.time_scale;
  // Behind USB the link runs transparent from the start.
  config.transparent_at_reset = !o.socket.empty();

  FdLine::Options line_options;
  line_options.pace = o.pace;
  line_options.model_rate = o.socket.empty();
  FdLine line(line_options);
  // Behind --usb-boot the device answers the USB mode switch first and only
  // then runs download mode.
  std::optional<UsbBootGate> gate;
  if (o.usb_boot) gate.emplace(line);
  SimDevice device(gate ? static_cast<DeviceLine&>(*gate) : static_cast<DeviceLine&>(line), config);
  const std::function<void(std::string_view)> trace = [](std::string_view s) {
    std::cerr << "vrdl-devsim: " << s << std::endl;
  };
  if (o.trace) device.set_trace(trace);
  if (gate) {
    if (o.trace) gate->set_trace(trace);
    // The stub starts with the link reset, in transparent mode behind USB.
    gate->on_switch([&device](ByteView, std::uint32_t, std::uint32_t) { device.reset(); });
  }
  // A long run keeps nothing of what the host sent: no record of frames.
  device.set_recording(false);
  std::atomic<bool> disconnected{false};
  device.on_disconnect([&] { disconnected = true; });
  // Made after the device, so that it goes first: a layer detaches from
  // the device when it is destroyed.
  std::unique_ptr<DeviceLayer> layer = kind->make(layer_options);
  if (!o.dump.empty() && !layer->has_storage())
    throw Error(fmt::format("vrdl-devsim: --dump {}: layer \"{}\" keeps no storage", o.dump, kind->name),
                "ValueError");
  if (!o.load.empty()) layer->load_storage(o.load);
  if (o.trace) layer->set_trace(trace);
  layer->attach(device);

  // A session ends when the host goes away (it closes the terminal or the
  // socket, whether its run ended well or not). The board it served is then
  // done: its storage goes to --dump, and the next host meets the next
  // board, in the state this one started in. With --exit-after-disconnect
  // the program ends instead, and already at the host's disconnect or
  // transaction finish.
  std::uint64_t board_start = 0;  // the device's host bytes when this board came
  bool dumped = false;
  const auto touched = [&] { return device.host_bytes() != board_start; };
  const auto next_board = [&] {
    if (!o.dump.empty()) {
      layer->dump_storage(o.dump);
      dumped = true;
    }
    if (gate) gate->rearm();
    device.reset();
    layer->next_board();
    disconnected = false;
    board_start = device.host_bytes();
    if (o.trace) trace("next board");
  };
  const auto ended = [&] { return disconnected.load() || layer->session_ended(); };

  if (o.socket.empty()) {
    Pty pty;
    std::printf("%s\n", pty.path().c_str());
    std::fflush(stdout);
    const std::function<bool()> done = [&] { return o.exit_after_disconnect && ended(); };
    const std::function<bool()> gone = [&] { return pty.host_left(); };
    while (line.serve(pty.master(), device, stop_pipe[0], done, gone, pty.watch_fd()) != FdLine::End::kStopped) {
      if (o.exit_after_disconnect) break;
      pty.discard_host_bytes();
      // A host that opened and closed the terminal without a byte leaves the
      // board as it was.
      if (touched()) next_board();
    }
  } else {
    UnixListener listener(o.socket);
    std::printf("%s\n", listener.path().c_str());
    std::fflush(stdout);
    for (;;) {
      pollfd fds[2] = {{listener.fd(), POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) throw Error("vrdl-devsim: poll failed", "OSError");
      if (fds[1].revents & POLLIN) break;
      if (!(fds[0].revents & POLLIN)) continue;
      const int conn = listener.accept_one();
      if (conn < 0) continue;
      // Each open of the USB device meets a device fresh in download mode
      // (behind --usb-boot: once the stub runs; it keeps running).
      device.reset();
      const std::function<bool()> done = [&] { return o.exit_after_disconnect && ended(); };
      const FdLine::End end = line.serve(conn, device, stop_pipe[0], done);
      ::close(conn);
      if (end == FdLine::End::kStopped) break;
      // A USB host closes the device right after its last command, before the
      // line has lingered: the end it asked for counts at the close too. A
      // close before download mode saw a byte (the mode switch behind
      // --usb-boot) ends no session.
      if (end == FdLine::End::kDone || touched()) {
        if (o.exit_after_disconnect) break;
        next_board();
      }
    }
  }
  // The board at work when the program ends, unless the last one dumped is
  // all there is.
  if (!o.dump.empty() && (touched() || !dumped)) layer->dump_storage(o.dump);
  return 0;
}

int run_watched(const Options& o) {
  install_signals();
  std::thread watcher(watch_stdout);
  int rc = 1;
  try {
    rc = run(o);
  } catch (...) {
    on_signal(0);
    watcher.join();
    throw;
  }
  on_signal(0);
  watcher.join();
  return rc;
}

}  // namespace
}  // namespace vrdl::devsim

int main(int argc, char** argv) {
  using namespace vrdl::devsim;
  Options o;
  CLI::App app{"vrdl-devsim: a simulated device on a pseudo-terminal (first output line: its path)"};
  std::string layers;
  for (const auto& k : device_layers()) layers += (layers.empty() ? "" : ", ") + k.name + " (" + k.about + ")";
  app.add_option("--protocol-version", o.protocol_version, "link protocol version reported: 1.21 or 1.20")
      ->capture_default_str();
  app.add_flag("--pace", o.pace, "send bytes no faster than the current baud rate carries them");
  app.add_option("--dump", o.dump, "write the device's storage to FILE at each session's end and on exit");
  app.add_flag("--exit-after-disconnect", o.exit_after_disconnect,
               "exit once the host disconnected, ended the download session or went away (without it, the next "
               "host meets a device as it started: the next board)");
  app.add_option("--socket", o.socket, "serve a Unix socket at PATH (for libPortbridge-sim.so) instead");
  app.add_option("--layer", o.layer, "download-mode layer: " + layers);
  app.add_option("--time-scale", o.time_scale, "factor on reboot delays")->check(CLI::Range(0.0, 1000000.0))
      ->capture_default_str();
  app.add_flag("--trace", o.trace, "report link events and the device's writes on standard error");
  app.add_option("--load", o.load, "fill the storage from FILE first (data the device held before)");
  app.add_option("--chip-type", o.chip_type, "chip type in the device information (default 0x3101)");
  app.add_option("--rom-version", o.rom_version, "ROM version in the device information: a letter or a number (default 2)");
  app.add_flag("--usb-boot", o.usb_boot, "with --socket: answer the USB mode switch (stub download and run) first");
  CLI11_PARSE(app, argc, argv);
  try {
    return run_watched(o);
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
}

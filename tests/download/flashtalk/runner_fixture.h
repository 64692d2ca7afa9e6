// A download run against the simulated device from an unconnected link: the
// device is just powered on, the process clock is fake and moves by a read's
// whole time-out whenever the read comes back short (so connect and protocol
// time-outs pass in fake time without real waiting), status texts and
// progress reports are recorded.
//
// The stub seam: when the host switches its port back to 115200 after it has
// started a stub (call or switch reached the device), the device's link
// restarts first (unless it is down already), as a device running a freshly
// started stub does: it then answers a host connect at 115200.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/console.h"
#include "core/error.h"
#include "host/default_errors.h"
#include "flashtalk/flashtalk.h"
#include "flashtalk/vrdl_update.h"
#include "logger/logger.h"
#include "testkit/tempdir.h"
#include "vrdlsim/link_bridge.h"

namespace vrdl {

inline Bytes runner_pattern(std::size_t n, unsigned seed = 1) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 7;
  for (auto& byte : b) {
    x = x * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(x >> 24);
  }
  return b;
}

class RunnerTest : public ::testing::Test {
 protected:
  explicit RunnerTest(vrdlsim::Config config = {}, devsim::DeviceConfig link_config = {})
      : scoped_clock_(clock_),
        log_path_((dir_ / "run.log").string()),
        log_(log_path_, CRITICAL + 10, DEBUG),
        sim_(std::move(config), std::move(link_config)),
        host_(log_) {
    host_.interface_register(sim_.transport);
    host_.load_math_lib(VRDL_BIN_DIR);
    sim_.transport.set_time_scale(0.001);
    host_.loop_hint = [this](std::string_view s) { hints_.emplace_back(s); };
    host_.progress_hint = [this](int p) { progress_.push_back(p); };
    auto read = host_.read;
    host_.read = [this, read](std::size_t n, double timeout) {
      Bytes got = read(n, timeout);
      if (got.size() < n) clock_.advance(seconds(timeout));
      return got;
    };
    auto ioctl = host_.ioctl;
    host_.ioctl = [this, ioctl](const std::string& cmd, const IoctlArgs& para) {
      const std::size_t starts = sim_.device.state().calls.size() + sim_.device.state().switches.size();
      if (cmd == "set baudrate" && para == IoctlArgs{115200LL} && starts > stub_starts_) {
        stub_starts_ = starts;
        // A simulator that restarts the link on its own has done so already.
        if (sim_.link.connected()) sim_.link.reset();
      }
      rates_.push_back(cmd == "set baudrate" ? std::get<long long>(para.at(0)) : -1);
      return ioctl(cmd, para);
    };
  }

  int run(const VrdlCmdList& list, bool connected = false) {
    ScopedConsoleCapture capture;
    const int code = VRDLUpdate(host_, list, default_error_table(), connected);
    console_ = capture.text();
    return code;
  }
  int run_script(const std::string& script, bool connected = false) { return run(PreparseConfig(script), connected); }

  std::string log_text() { return testkit::read_text(log_path_); }
  const vrdlsim::State& state() { return sim_.device.state(); }
  std::string path(const std::string& name) { return (dir_ / name).string(); }
  std::string file(const std::string& name, ByteView data) {
    testkit::write_bytes(dir_ / name, data);
    return path(name);
  }
  int code_of(const std::string& text) { return default_error_table().get(text, -1); }

  FakeClock clock_;
  ScopedClock scoped_clock_;
  testkit::TempDir dir_;
  std::string log_path_;
  Logger log_;
  vrdlsim::BridgedDevice sim_;
  Flashtalk host_;
  std::vector<std::string> hints_;
  std::vector<int> progress_;
  std::vector<long long> rates_;  // every port rate the host set (-1: another ioctl)
  std::size_t stub_starts_ = 0;
  std::string console_;
};

using FlashtalkRunner = RunnerTest;

}  // namespace vrdl

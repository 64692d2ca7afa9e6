// A download session against the simulated device: the download-mode device
// carried over the device's link by the bridge, the native math library from
// the build, a debug-level log file to read, the console captured, the status
// hook recorded apart from the console, and a fake process clock (every
// transfer then reports 0 s, unless a test moves the clock).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/console.h"
#include "core/error.h"
#include "flashtalk/flashtalk.h"
#include "logger/logger.h"
#include "testkit/bytes.h"
#include "testkit/tempdir.h"
#include "testkit/thrown.h"
#include "vrdlsim/link_bridge.h"

namespace vrdl {

using vrdl::testkit::pattern;

using vrdl::testkit::Thrown;
using vrdl::testkit::thrown_by;

class SessionTest : public ::testing::Test {
 protected:
  explicit SessionTest(vrdlsim::Config config = {})
      : scoped_clock_(clock_),
        log_path_((dir_ / "session.log").string()),
        log_(log_path_, CRITICAL + 10, DEBUG),
        sim_(std::move(config)),
        host_(log_) {
    host_.interface_register(sim_.transport);
    host_.load_math_lib(VRDL_BIN_DIR);
    // A device that gives less than asked ends a read on its time-out: 1 s
    // costs 10 ms of real time.
    sim_.transport.set_time_scale(0.01);
    // The device has opened download mode on the link, as after a connect.
    host_.usp_connection = true;
    host_.registerd_protocol[LINKWIRE_TYPE_VRDL] = true;
    host_.loop_hint = [this](std::string_view s) { hints_.emplace_back(s); };
  }

  // Opens download mode as the first command of a run does.
  void open() {
    host_.Open_Vrdl();
    ASSERT_EQ(host_.vrdl_open, 1);
    hints_.clear();
  }

  // One command line through the dispatcher; the console lines it printed
  // are in console_ afterwards, also when it throws.
  CmdResult run(const CmdLine& line) {
    return captured([&] { return host_.CMD_Parse(line); });
  }
  // One handler called directly, as the composite commands call them.
  template <class Method>
  CmdResult call(Method m, ParaList para_list) {
    return captured([&] { return (host_.*m)(para_list); });
  }

  std::string log_text() { return testkit::read_text(log_path_); }
  bool logged(const std::string& s) { return log_text().find(s) != std::string::npos; }
  vrdlsim::DownloadDevice& device() { return sim_.device; }
  const std::vector<CMDLANE_CMD_PACKET_T>& commands() { return sim_.device.state().commands; }
  std::string path(const std::string& name) { return (dir_ / name).string(); }

  template <class F>
  CmdResult captured(F&& f) {
    ScopedConsoleCapture capture;
    struct Keep {
      ScopedConsoleCapture& c;
      std::string& out;
      ~Keep() { out = c.text(); }
    } keep{capture, console_};
    return f();
  }

  FakeClock clock_;
  ScopedClock scoped_clock_;
  testkit::TempDir dir_;
  std::string log_path_;
  Logger log_;
  vrdlsim::BridgedDevice sim_;
  Flashtalk host_;
  std::vector<std::string> hints_;
  std::string console_;
};

}  // namespace vrdl

// The command class against a simulated device, in either link mode: the
// download-mode device carried over the device's link by the bridge, the
// native math library from the build, and a debug-level log file to read.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "cmdlane/cmdlane.h"
#include "core/bytes.h"
#include "core/error.h"
#include "devsim/wire.h"
#include "logger/logger.h"
#include "testkit/bytes.h"
#include "testkit/tempdir.h"
#include "vrdlsim/link_bridge.h"

namespace vrdl {

enum class Mode { framed, transparent };

inline std::string mode_name(const ::testing::TestParamInfo<Mode>& info) {
  return info.param == Mode::framed ? "framed" : "transparent";
}
inline void PrintTo(Mode m, std::ostream* os) { *os << (m == Mode::framed ? "framed" : "transparent"); }

using vrdl::testkit::hex;

using vrdl::testkit::pattern;

// The kind of the Error that `f` throws ("" when it throws none).
inline std::string error_kind_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.kind();
  }
  return "";
}

// Host and device on one in-process link; GetParam() picks the link mode.
class CmdlaneTest : public ::testing::TestWithParam<Mode> {
 protected:
  explicit CmdlaneTest(vrdlsim::Config config = {})
      : log_path_((dir_ / "cmdlane.log").string()),
        log_(log_path_, CRITICAL + 10, DEBUG),
        sim_(std::move(config)),
        host_(log_) {
    host_.interface_register(sim_.transport);
    host_.load_math_lib(VRDL_BIN_DIR);
    if (GetParam() == Mode::transparent) {
      host_.transparent = true;
      sim_.link.set_transparent(true);
    }
    // Raw reads of answers shorter than asked end on a time-out: 1 s costs
    // 10 ms of real time.
    sim_.transport.set_time_scale(0.01);
  }

  bool transparent() const { return GetParam() == Mode::transparent; }
  std::string log_text() { return testkit::read_text(log_path_); }
  bool logged(const std::string& s) { return log_text().find(s) != std::string::npos; }
  vrdlsim::DownloadDevice& device() { return sim_.device; }
  const std::vector<CMDLANE_CMD_PACKET_T>& commands() { return sim_.device.state().commands; }

  // Every byte the device sent was taken by the host, and in framed mode the
  // host acknowledged every device packet with LINKWIRE_OK.
  void expect_stream_drained() {
    EXPECT_EQ(sim_.transport.pending(), 0u);
    for (int s : sim_.link.host_responses()) EXPECT_EQ(s, LINKWIRE_OK);
  }

  testkit::TempDir dir_;
  std::string log_path_;
  Logger log_;
  vrdlsim::BridgedDevice sim_;
  Cmdlane_Protocol host_;
};

}  // namespace vrdl

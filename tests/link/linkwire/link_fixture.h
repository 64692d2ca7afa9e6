// A link bound to the in-process simulated device, with the native math
// library loaded from the build and a debug-level log file to read back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/bytes.h"
#include "core/clock.h"
#include "devsim/fake_transport.h"
#include "devsim/sim_device.h"
#include "linkwire/linkwire.h"
#include "logger/logger.h"
#include "testkit/bytes.h"
#include "testkit/bytes.h"
#include "testkit/tempdir.h"

namespace vrdl {

using vrdl::testkit::hex;

using testkit::le32;

inline Bytes joined(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class LinkTest : public ::testing::Test {
 protected:
  explicit LinkTest(bool reliable = false)
      : log_path_((dir_ / "link.log").string()), log_(log_path_, CRITICAL + 10, DEBUG), transport_(reliable),
        device_(transport_), link_(log_) {
    link_.interface_register(transport_);
    link_.load_math_lib(VRDL_BIN_DIR);
  }

  std::string log_text() { return testkit::read_text(log_path_); }
  bool logged(const std::string& s) { return log_text().find(s) != std::string::npos; }
  // Silent-device waits: a 1 s time-out costs 10 ms of real time.
  void short_waits() { transport_.set_time_scale(0.01); }

  testkit::TempDir dir_;
  std::string log_path_;
  Logger log_;
  devsim::FakeTransport transport_;
  devsim::SimDevice device_;
  Linkwire link_;
};

}  // namespace vrdl

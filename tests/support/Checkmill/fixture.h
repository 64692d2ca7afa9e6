// A math object with its library loaded from the build's bin folder, and a
// debug-level log file the tests can read back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "Checkmill/numassist.h"
#include "core/error.h"
#include "logger/logger.h"
#include "testkit/tempdir.h"
#include "testkit/thrown.h"

namespace vrdl {

inline const std::string kBinDir = VRDL_BIN_DIR;

using vrdl::testkit::expect_error;

class MathObjectTest : public ::testing::Test {
 protected:
  MathObjectTest()
      : log_path_((dir_ / "log.txt").string()), log_(log_path_, CRITICAL + 10, DEBUG), math_(log_) {}

  void load() { ASSERT_TRUE(math_.Load_C_Lib(kBinDir)); }
  std::string log_text() { return testkit::read_text(log_path_); }

  testkit::TempDir dir_;
  std::string log_path_;
  Logger log_;
  Numassist math_;
};

}  // namespace vrdl

// A logger whose debug-level file the tests read back.
#pragma once

#include <string>

#include "logger/logger.h"
#include "testkit/tempdir.h"

namespace vrdl {

struct LogCapture {
  testkit::TempDir dir;
  std::string path = (dir / "log.txt").string();
  Logger log{path, CRITICAL + 10, DEBUG};

  std::string text() const { return testkit::read_text(path); }
};

}  // namespace vrdl

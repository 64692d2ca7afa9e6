// Shared pieces of the fuzz targets: a silent logger and the rule for what a
// target may let pass. A vrdl::Error is a refusal the code documents; any
// other exception escapes to libFuzzer and counts as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.h"
#include "logger/logger.h"

namespace vrdl::fuzz {

// Console level above CRITICAL and no file: nothing is written anywhere.
inline Logger& quiet_logger() {
  static Logger log("", CRITICAL + 10, CRITICAL + 10);
  return log;
}

// Runs `f`, letting the documented refusals (vrdl::Error) pass.
template <class F>
void tolerate_errors(F&& f) {
  try {
    f();
  } catch (const Error&) {
  }
}

}  // namespace vrdl::fuzz

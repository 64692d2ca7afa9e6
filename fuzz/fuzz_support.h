// Shared pieces of the fuzz targets: a silent logger and the rule for what a
// target may let pass. A vrdl::Error is a refusal the code documents; any
// other exception escapes to libFuzzer and counts as a finding.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

// A new folder in the temporary folder, named from `prefix`, removed again
// when the process exits. Aborts when none can be made.
inline std::filesystem::path scratch_folder(const std::string& prefix) {
  static std::vector<std::filesystem::path> made;
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) std::abort();
  if (made.empty()) {
    std::atexit([] {
      std::error_code ec;
      for (const auto& dir : made) std::filesystem::remove_all(dir, ec);
    });
  }
  made.emplace_back(tmpl);
  return made.back();
}

}  // namespace vrdl::fuzz

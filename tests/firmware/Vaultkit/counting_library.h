// A stand-in for FirmwareScript::fw_op_lib that passes every call on to the
// real libTomewell.so and counts it, and can force Py_OpenFirmware's result,
// so tests can tell which library calls an operation made.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Vaultkit/script_library.h"

namespace vrdl::testing_lib {

struct Calls {
  std::map<std::string, int> count;  // by entry point name
  std::optional<int> open_result;    // when set, Py_OpenFirmware returns it without opening
  int of(const std::string& name) const {
    auto it = count.find(name);
    return it == count.end() ? 0 : it->second;
  }
};

// The counters of the counting library (one per process; tests reset them).
Calls& calls();

// The counting library over the real one at `path`.
std::shared_ptr<const ScriptLibrary> counting_library(const std::string& path);

}  // namespace vrdl::testing_lib

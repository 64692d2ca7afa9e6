// The text and kind of the Error that a call throws (both empty when it
// throws none).
#pragma once

#include <string>

#include "core/error.h"

namespace vrdl::testkit {

struct Thrown {
  std::string text;
  std::string kind;
};

template <class F>
Thrown thrown_by(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return {e.what(), e.kind()};
  }
  return {};
}

}  // namespace vrdl::testkit

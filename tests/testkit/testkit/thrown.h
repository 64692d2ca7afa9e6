// What a call throws: the text and kind of its Error, for tests that check
// failures.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/error.h"

namespace vrdl::testkit {

// The text and kind of the Error that `f` throws (both empty when it throws
// none).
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

// The text of the Error that `f` throws ("" when it throws none).
template <class F>
std::string error_of(F&& f) {
  return thrown_by(std::forward<F>(f)).text;
}

// The Error that `f` throws; the test fails when it throws none.
template <class F>
Error expect_error(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "no Error thrown";
  return Error("");
}

}  // namespace vrdl::testkit

// The one way a C entry of our native libraries meets a C++ failure: none
// crosses the ABI. A library's entry hands its body to guard() with the code
// that stands for a failure of that entry.
#pragma once

#include <exception>
#include <utility>

namespace vrdl::cabi {

// Runs `body` (returning the entry's int) and gives its result. A failure of
// the library's own kind `Refusal` gives refused(failure) (which says why
// and gives the failure's code); another std::exception gives `fallback`
// after other(e); anything else gives `fallback`. A failure while one is
// handled gives `fallback` too.
template <class Refusal, class Body, class Refused, class Other>
int guard(int fallback, Body&& body, Refused&& refused, Other&& other) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const Refusal& failure) {
    try {
      return refused(failure);
    } catch (...) {
      return fallback;
    }
  } catch (const std::exception& e) {
    try {
      other(e);
    } catch (...) {
    }
    return fallback;
  } catch (...) {
    return fallback;
  }
}

// As above; another failure than a `Refusal` is said nowhere.
template <class Refusal, class Body, class Refused>
int guard(int fallback, Body&& body, Refused&& refused) noexcept {
  return guard<Refusal>(fallback, std::forward<Body>(body), std::forward<Refused>(refused),
                        [](const std::exception&) {});
}

// Runs `body`; any failure gives `fallback`, said nowhere.
template <class Body>
int guard(int fallback, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return fallback;
  }
}

}  // namespace vrdl::cabi

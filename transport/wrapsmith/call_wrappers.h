// time_consume and except_wrapper: two small wrappers that a host puts
// around any operation. Both hand the arguments on and give back what the
// operation returns; an ordinary failure (std::exception) is written to
// standard output as "%s(%s)" with the failure's kind and text and gives -1
// instead. Anything that is not an ordinary failure passes on unchanged.
// Nothing in the system uses them; they are offered to the host.
//
//   auto timed = time_consume("flash_all", std::function<int(int)>(flash_all));
//   int r = timed(3);  // prints "'flash_all' consume(second): 0.012345."
//
// The operation's result must be a number, so that -1 can stand for a
// failure. Times are taken on the process clock (core/clock.h).
#pragma once

#include <fmt/printf.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/clock.h"
#include "core/console.h"
#include "core/error.h"
#include "core/printable.h"

namespace vrdl {

namespace wrapsmith_detail {

// "%s(%s)" with the failure's kind and text, on the console.
inline void print_failure(const std::exception& e) {
  console_print(fmt::sprintf("%s(%s)", error_kind(e), e.what()));
}

// The chain that led to `e`, outermost first, one "kind: text" line each
// (nested failures, std::throw_with_nested, follow their wrapper).
inline void print_failure_chain(const std::exception& e, int depth = 0) {
  std::fprintf(stderr, "%*s%s: %s\n", depth * 2, "", error_kind(e).c_str(), printable(e.what()).c_str());
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    print_failure_chain(inner, depth + 1);
  } catch (...) {
    std::fprintf(stderr, "%*s(a failure that is not an exception)\n", (depth + 1) * 2, "");
  }
}

}  // namespace wrapsmith_detail

// Each call writes "%r consume(second): %f." with `name` in single quotes
// and the seconds the operation took (six decimals), then returns its
// result; a failure gives -1 (see above) and no timing line.
template <class R, class... Args>
std::function<R(Args...)> time_consume(std::string name, std::function<R(Args...)> func) {
  static_assert(std::is_arithmetic_v<R>, "a timed operation returns a number, so that -1 can mean failure");
  return [name = std::move(name), func = std::move(func)](Args... args) -> R {
    try {
      const auto begin = clock().now();
      R result = func(std::forward<Args>(args)...);
      const double seconds = clock().seconds_since(begin);
      console_print(fmt::sprintf("'%s' consume(second): %f.", name, seconds));
      return result;
    } catch (const std::exception& e) {
      wrapsmith_detail::print_failure(e);
      return static_cast<R>(-1);
    }
  };
}

// Each call returns the operation's result; a failure gives -1 (see above)
// and also writes the failure's chain to standard error.
template <class R, class... Args>
std::function<R(Args...)> except_wrapper(std::function<R(Args...)> func) {
  static_assert(std::is_arithmetic_v<R>, "a wrapped operation returns a number, so that -1 can mean failure");
  return [func = std::move(func)](Args... args) -> R {
    try {
      return func(std::forward<Args>(args)...);
    } catch (const std::exception& e) {
      wrapsmith_detail::print_failure(e);
      wrapsmith_detail::print_failure_chain(e);
      return static_cast<R>(-1);
    }
  };
}

}  // namespace vrdl

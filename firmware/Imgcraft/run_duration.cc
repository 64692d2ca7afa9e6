/*
 * Splits a time span into days, clock time and microseconds, and writes signed numbers in
 * hexadecimal.
 */
#include "Imgcraft/run_duration.h"

#include <fmt/format.h>

#include <chrono>

namespace vrdl {

std::string run_duration_text(Clock::duration elapsed) {
  using namespace std::chrono;
  long long us = duration_cast<microseconds>(elapsed).count();
  if (us < 0) us = 0;
  long long days = us / 86'400'000'000LL;
  us %= 86'400'000'000LL;
  long long secs = us / 1'000'000;
  long long frac = us % 1'000'000;
  std::string out;
  if (days > 0) out = fmt::format("{} {}, ", days, days == 1 ? "day" : "days");
  // Hours stay below 24 because whole days are already taken off; 3661 seconds give "1:01:01".
  out += fmt::format("{}:{:02}:{:02}", secs / 3600, secs / 60 % 60, secs % 60);
  if (frac != 0) out += fmt::format(".{:06}", frac);
  return out;
}

std::string upper_hex(long long v) {
  // Negating as unsigned keeps the smallest long long from overflowing; -31 gives "-1F".
  if (v < 0) return "-" + fmt::format("{:X}", -static_cast<unsigned long long>(v));
  return fmt::format("{:X}", v);
}

}  // namespace vrdl

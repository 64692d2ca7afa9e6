#include "linkwire/protocol_version.h"

#include <charconv>

#include <fmt/printf.h>

namespace vrdl {

std::string LinkwireVersion::text() const { return fmt::sprintf("%x.%02x", major_version, minor_version); }

std::optional<double> LinkwireVersion::decimal() const {
  auto decimal_digits = [](std::uint8_t b) { return (b & 0x0F) <= 9 && (b >> 4) <= 9; };
  if (!decimal_digits(major_version) || !decimal_digits(minor_version)) return std::nullopt;
  // The text holds only decimal digits and a point; from_chars reads it
  // without regard to the locale.
  std::string t = text();
  double v = 0;
  std::from_chars(t.data(), t.data() + t.size(), v);
  return v;
}

}  // namespace vrdl

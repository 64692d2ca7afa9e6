// The device's link protocol version. The device reports it as two bytes
// whose hexadecimal digits are the version's decimal digits (major 0x01,
// minor 0x21 is version 1.21). Versions are compared on the two bytes as
// integers, which orders them as the decimal numbers do; a report whose
// bytes hold a hex letter has no decimal reading and is refused by the link.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace vrdl {

struct LinkwireVersion {
  std::uint8_t major_version = 0x01;
  std::uint8_t minor_version = 0x21;

  // Major first, then minor. For bytes that hold decimal digits this orders
  // exactly as the decimal numbers do (1.2 < 1.21 < 2.1 < 10.0).
  auto operator<=>(const LinkwireVersion&) const = default;

  // "%x.%02x" of the two bytes: "1.21", "1.20", "1.1a".
  std::string text() const;
  // The text read as a decimal number (1.21, 1.2, 10.0); none when a byte
  // holds a hex letter.
  std::optional<double> decimal() const;
};

}  // namespace vrdl

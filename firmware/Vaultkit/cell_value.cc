#include "Vaultkit/cell_value.h"

#include <cmath>

namespace vrdl {

namespace {

// Exact comparison of an integer with a real: no rounding of either.
bool int_equals_real(long long i, double d) {
  if (!std::isfinite(d) || d != std::trunc(d)) return false;
  // 2^63 itself is outside long long; everything below converts exactly.
  if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
  return static_cast<long long>(d) == i;
}

}  // namespace

bool cell_equal(const CellValue& a, const CellValue& b) {
  if (const auto* ai = std::get_if<long long>(&a)) {
    if (const auto* bd = std::get_if<double>(&b)) return int_equals_real(*ai, *bd);
  }
  if (const auto* ad = std::get_if<double>(&a)) {
    if (const auto* bi = std::get_if<long long>(&b)) return int_equals_real(*bi, *ad);
  }
  return a == b;
}

}  // namespace vrdl

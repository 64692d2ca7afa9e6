// Texts of the duration line that the firmware object logs at its close.
#pragma once

#include <string>

#include "core/clock.h"

namespace vrdl {

// Hours, two-digit minutes and seconds, and ".ffffff" microseconds unless
// they are zero; a day or more comes first as "N day, " or "N days, ":
// "0:00:01.500000", "1 day, 0:00:05". A negative span (which the steady
// clock never gives) is written as zero.
std::string run_duration_text(Clock::duration elapsed);

// `v` in upper-case hexadecimal, a minus sign before a negative value.
std::string upper_hex(long long v);

}  // namespace vrdl

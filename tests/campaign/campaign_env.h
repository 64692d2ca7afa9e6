// What the campaign tests read from the environment: run counts, the first
// seed, a single seed to rerun, the switches of a longer hunt.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace vrdl::campaign {

// Where a row of seeds starts unless the environment names another.
inline constexpr std::uint32_t kFirstSeed = 1000;

// The whole number in the environment variable `name`, else `fallback`.
inline int env_int(const char* name, int fallback) {
  const char* s = std::getenv(name);
  return s != nullptr ? std::atoi(s) : fallback;
}

}  // namespace vrdl::campaign

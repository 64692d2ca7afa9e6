// The fault-injection campaign: one short download run per seed against the
// in-process simulated device (link, bridge, download-mode layer) through the
// real link, command and session code, with faults injected on both sides of
// the line while a storage image is erased, written and verified. A run must
// end intact (code 0 and the device's storage holds the image) or with a
// failure code; code 0 with other storage is a silent corruption.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "fault_plan.h"

namespace vrdl::campaign {

enum class Outcome { intact, clean_failure, silent_corruption, escaped_error };

struct RunResult {
  Outcome outcome = Outcome::clean_failure;
  int code = -1;
  std::size_t faults = 0;  // faults injected (armed on a run that reached them)
  bool transparent = false;
  bool host_connects = false;
  std::size_t image_size = 0;
  std::map<FaultKind, std::size_t> by_kind;
  std::string summary;  // seed, shape, faults, code and outcome in one line
  std::string detail;  // the script and what went wrong, for a failing seed
};

// One run from `seed`; the image file goes to `dir`. `max_faults` caps the
// faults drawn (0: a fault-free run). Transparent (raw) transfers have no
// check on the data nor on the device's answers, so a raw run takes at most
// one flipped byte: two can hide a damaged image behind a flipped verdict
// (seed 137302 with `raw_flips_unlimited`), which no host can detect.
RunResult run_once(std::uint32_t seed, const std::filesystem::path& dir, int max_faults = 4,
                   bool raw_flips_unlimited = false);

}  // namespace vrdl::campaign

// What the campaign tests share: the environment they read (run counts, the
// first seed, a single seed to rerun, the faults per run, a verbose switch),
// the loop over the seeds, the tally of faults by kind, and the fault-free
// runs that must cover every road.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace vrdl::campaign {

// Where a row of seeds starts unless the environment names another.
inline constexpr std::uint32_t kFirstSeed = 1000;

// The whole number in the environment variable `name`, else `fallback`.
inline int env_int(const char* name, int fallback) {
  const char* s = std::getenv(name);
  return s != nullptr ? std::atoi(s) : fallback;
}

// A campaign's settings from the variables PREFIX_SEED, PREFIX_RUNS,
// PREFIX_FIRST_SEED, PREFIX_MAX_FAULTS (default 4) and PREFIX_VERBOSE.
class CampaignEnv {
 public:
  CampaignEnv(std::string prefix, int default_runs)
      : prefix_(std::move(prefix)), default_runs_(default_runs) {}

  int max_faults() const { return env_int(name("_MAX_FAULTS").c_str(), 4); }
  int runs() const { return env_int(name("_RUNS").c_str(), default_runs_); }
  bool verbose() const { return std::getenv(name("_VERBOSE").c_str()) != nullptr; }
  bool single_seed() const { return std::getenv(name("_SEED").c_str()) != nullptr; }
  // The floors of the tally hold for the whole default share with the
  // default faults, not for one seed or a shorter run.
  bool full_run() const { return !single_seed() && runs() >= default_runs_ && max_faults() >= 4; }

  // `one` for the seed of PREFIX_SEED, else for runs() seeds from
  // PREFIX_FIRST_SEED (kFirstSeed).
  void for_each_seed(const std::function<void(std::uint32_t)>& one) const {
    if (const char* s = std::getenv(name("_SEED").c_str())) {
      one(static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10)));
      return;
    }
    const auto first = static_cast<std::uint32_t>(env_int(name("_FIRST_SEED").c_str(), kFirstSeed));
    const int n = runs();
    for (int i = 0; i < n; ++i) one(first + static_cast<std::uint32_t>(i));
  }

 private:
  std::string name(const char* suffix) const { return prefix_ + suffix; }

  std::string prefix_;
  int default_runs_;
};

// The faults armed over a campaign, by kind, printed in a column `width`
// wide.
struct KindTally {
  std::map<std::string, std::size_t> by_kind;

  template <typename Map>
  void add(const Map& kinds, const std::function<std::string(const typename Map::key_type&)>& name) {
    for (const auto& [k, n] : kinds) by_kind[name(k)] += n;
  }
  void print(int width) const {
    std::printf("  armed, by kind:\n");
    for (const auto& [k, n] : by_kind) std::printf("  %-*s %zu\n", width, k.c_str(), n);
  }
};

// One fault-free run as the fault-free check sees it.
struct FaultFreeRun {
  bool intact = false;
  std::size_t faults = 0;
  std::string road;  // the way the run went (link mode, who connects, ...)
  std::string summary;
};

// Seeds 1 to 24 without faults: each run is intact and armed nothing; the
// roads they went, for the caller to require every one.
inline std::set<std::string> fault_free_roads(const std::function<FaultFreeRun(std::uint32_t)>& run) {
  std::set<std::string> seen;
  for (std::uint32_t seed = 1; seed <= 24; ++seed) {
    const FaultFreeRun r = run(seed);
    EXPECT_TRUE(r.intact) << "seed " << seed << ": " << r.summary;
    EXPECT_EQ(r.faults, 0u) << "seed " << seed;
    seen.insert(r.road);
  }
  return seen;
}

}  // namespace vrdl::campaign

// The fault campaign over whole upgrades (upgrade_campaign.h). It prints its
// tally; a silent corruption, a failure that told the operator nothing, an
// escaped error or a half-written device that the next upgrade did not
// mend fails the test and names its seed, which reruns it alone:
//   VRDL_UPGRADE_CAMPAIGN_SEED=<seed> VRDL_UPGRADE_CAMPAIGN_VERBOSE=1 upgrade_campaign_test
// The full run: VRDL_UPGRADE_CAMPAIGN_RUNS=<n> (1000 or more), and
// VRDL_UPGRADE_CAMPAIGN_FIRST_SEED=<s>, VRDL_UPGRADE_CAMPAIGN_MAX_FAULTS=<k>
// (line and device faults drawn per run, default 4).
#include "upgrade_campaign.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "campaign_env.h"
#include "testkit/tempdir.h"

// The default run count and the fewest faults it must inject (CI's share);
// sanitizer builds set smaller ones.
#ifndef VRDL_UPGRADE_CAMPAIGN_RUNS
#define VRDL_UPGRADE_CAMPAIGN_RUNS 2500
#endif
#ifndef VRDL_UPGRADE_CAMPAIGN_MIN_FAULTS
#define VRDL_UPGRADE_CAMPAIGN_MIN_FAULTS 2500
#endif

namespace vrdl::campaign {
namespace {

// The package is built once for every case of the program.
const UpgradeRig& rig() {
  static testkit::TempDir dir;
  static const UpgradeRig built = make_upgrade_rig(dir.path());
  return built;
}

TEST(UpgradeCampaign, EveryUpgradeEndsIntactOrWithAReportedFailure) {
  const CampaignEnv env("VRDL_UPGRADE_CAMPAIGN", VRDL_UPGRADE_CAMPAIGN_RUNS);
  const int max_faults = env.max_faults();
  std::size_t runs = 0, faults = 0, absorbed = 0, pairs = 0, mended = 0;
  std::map<UpgradeOutcome, std::size_t> outcomes;
  KindTally kinds;
  auto one = [&](std::uint32_t seed) {
    const UpgradeRunResult r = run_upgrade(seed, rig(), max_faults);
    ++runs;
    faults += r.faults;
    ++outcomes[r.outcome];
    absorbed += r.outcome == UpgradeOutcome::intact && r.faults > 0;
    kinds.add<decltype(r.by_kind)>(r.by_kind, [](const std::string& k) { return k; });
    EXPECT_TRUE(r.outcome == UpgradeOutcome::intact || r.outcome == UpgradeOutcome::clean_failure)
        << r.detail;
    if (r.paired) {
      ++pairs;
      mended += r.pair_outcome == UpgradeOutcome::intact;
      EXPECT_EQ(r.pair_outcome, UpgradeOutcome::intact) << r.detail;
    }
    if (env.verbose()) std::printf("%s\n", r.summary.c_str());
  };
  env.for_each_seed(one);
  std::printf(
      "upgrade campaign: %zu runs, %zu faults injected, %zu intact (%zu of them despite faults), "
      "%zu clean failures, %zu silent corruptions, %zu unreported failures, %zu escaped errors; "
      "%zu half-written devices upgraded again, %zu of them intact\n",
      runs, faults, outcomes[UpgradeOutcome::intact], absorbed, outcomes[UpgradeOutcome::clean_failure],
      outcomes[UpgradeOutcome::silent_corruption], outcomes[UpgradeOutcome::unreported_failure],
      outcomes[UpgradeOutcome::escaped_error], pairs, mended);
  kinds.print(28);
  if (env.full_run()) {
    EXPECT_GE(faults, static_cast<std::size_t>(VRDL_UPGRADE_CAMPAIGN_MIN_FAULTS));
    EXPECT_GT(absorbed, runs / 20);  // faults the road recovers from, not only fatal ones
    EXPECT_GT(pairs, runs / 20);
  }
}

TEST(UpgradeCampaign, FaultFreeUpgradesAreIntactOnEveryRoad) {
  const std::set<std::string> seen = fault_free_roads([](std::uint32_t seed) {
    const UpgradeRunResult r = run_upgrade(seed, rig(), 0);
    return FaultFreeRun{r.outcome == UpgradeOutcome::intact, r.faults,
                        std::string(r.usb ? "usb" : "serial") + (r.upgrade_mode ? " upgrade" : "") +
                            (r.host_connects ? " host" : " device"),
                        r.summary};
  });
  for (const char* road : {"serial host", "serial device", "serial upgrade host", "usb device"})
    EXPECT_TRUE(seen.count(road)) << road;
}

// Runs worth keeping. A device-information read that failed once (refused
// or unanswered) let the run go on without the version check and write a
// device of another chip, with code 0 (1731, 2229; 1321 in upgrade mode).
// A read that the device refuses sends nothing: in 1321 the next command
// finds download mode closed, which is the line's failure, not the storage's.
TEST(UpgradeCampaign, AnotherChipIsRefusedAlsoAfterAFailedInformationRead) {
  struct Case {
    std::uint32_t seed;
    int code;
    const char* message;
  };
  for (const Case& c : {Case{1731, 10, "FW INCOMPATIBLE"}, Case{2229, 10, "FW INCOMPATIBLE"},
                        Case{1321, 4, "PROTOCOL TIMEOUT"}}) {
    const UpgradeRunResult r = run_upgrade(c.seed, rig());
    EXPECT_EQ(r.by_kind.count("other_chip"), 1u) << r.summary;
    EXPECT_EQ(r.code, c.code) << r.summary;
    EXPECT_EQ(r.outcome, UpgradeOutcome::clean_failure) << r.summary;
    EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << r.summary;
  }
}

// A run that failed on its last step stopped the status line before the
// line's thread had sent the failure's text: the operator saw "INITIAL..."
// and a code (1008, a device of another ROM version).
TEST(UpgradeCampaign, TheFailureTextReachesTheOperatorWhenTheRunEndsAtOnce) {
  for (int i = 0; i < 5; ++i) {  // the lost text was a race: a few tries
    const UpgradeRunResult r = run_upgrade(1008, rig());
    EXPECT_EQ(r.by_kind.count("other_rom_version"), 1u) << r.summary;
    EXPECT_EQ(r.code, 10) << r.summary;
    EXPECT_EQ(r.message.rfind("FW INCOMPATIBLE", 0), 0u) << r.summary;
  }
}

}  // namespace
}  // namespace vrdl::campaign

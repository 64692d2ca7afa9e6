// The fault-injection campaign over the whole download path, and the wire
// shim it relies on. The campaign prints its tally; any silent corruption or
// escaped error fails the test and names its seed, which reruns it alone:
//   VRDL_CAMPAIGN_SEED=<seed> VRDL_CAMPAIGN_VERBOSE=1 campaign_test
// A longer hunt: VRDL_CAMPAIGN_RUNS=<n> VRDL_CAMPAIGN_FIRST_SEED=<s>
// VRDL_CAMPAIGN_MAX_FAULTS=<k> (faults drawn per run, default 4);
// VRDL_CAMPAIGN_RAW_FLIPS=1 lets raw (transparent) runs take more than one
// flipped byte, which raw mode cannot survive (see campaign.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "campaign.h"
#include "campaign_env.h"
#include "core/error.h"
#include "devsim/fake_transport.h"
#include "testkit/tempdir.h"
#include "wire_fault_shim.h"

// The default run count and the fewest faults it must inject; sanitizer
// builds set smaller ones.
#ifndef VRDL_CAMPAIGN_RUNS
#define VRDL_CAMPAIGN_RUNS 5000
#endif
#ifndef VRDL_CAMPAIGN_MIN_FAULTS
#define VRDL_CAMPAIGN_MIN_FAULTS 1000
#endif

namespace vrdl::campaign {
namespace {

TEST(FaultCampaign, EveryRunEndsIntactOrWithAFailureCode) {
  testkit::TempDir dir;
  const CampaignEnv env("VRDL_CAMPAIGN", VRDL_CAMPAIGN_RUNS);
  const int max_faults = env.max_faults();
  const bool raw_flips = env_int("VRDL_CAMPAIGN_RAW_FLIPS", 0) != 0;
  std::size_t runs = 0, faults = 0, intact = 0, absorbed = 0, clean = 0, silent = 0, escaped = 0;
  KindTally kinds;
  auto one = [&](std::uint32_t seed) {
    const RunResult r = run_once(seed, dir.path(), max_faults, raw_flips);
    ++runs;
    faults += r.faults;
    kinds.add<decltype(r.by_kind)>(r.by_kind, [](const FaultKind& k) { return std::string(fault_name(k)); });
    switch (r.outcome) {
      case Outcome::intact:
        ++intact;
        absorbed += r.faults > 0;
        break;
      case Outcome::clean_failure: ++clean; break;
      case Outcome::silent_corruption: ++silent; break;
      case Outcome::escaped_error: ++escaped; break;
    }
    EXPECT_TRUE(r.outcome == Outcome::intact || r.outcome == Outcome::clean_failure) << r.detail;
    if (env.verbose()) std::printf("%s\n", r.summary.c_str());
  };
  env.for_each_seed(one);
  std::printf("campaign: %zu runs, %zu faults injected, %zu intact (%zu of them despite faults), "
              "%zu clean failures, %zu silent corruptions, %zu escaped errors\n",
              runs, faults, intact, absorbed, clean, silent, escaped);
  kinds.print(24);
  if (env.full_run()) {
    EXPECT_GE(faults, static_cast<std::size_t>(VRDL_CAMPAIGN_MIN_FAULTS));
    EXPECT_GT(absorbed, runs / 20);  // faults the link recovers from, not only fatal ones
  }
}

TEST(FaultCampaign, FaultFreeRunsAreIntactInEveryMode) {
  testkit::TempDir dir;
  const std::set<std::string> seen = fault_free_roads([&](std::uint32_t seed) {
    const RunResult r = run_once(seed, dir.path(), 0);
    return FaultFreeRun{r.outcome == Outcome::intact, r.faults,
                        std::string(r.transparent ? "transparent" : "framed") + (r.host_connects ? " host" : " device"),
                        r.summary + " code " + std::to_string(r.code)};
  });
  for (const char* road : {"framed host", "framed device", "transparent host", "transparent device"})
    EXPECT_TRUE(seen.count(road)) << road;
}

// Runs worth keeping: a raw transfer whose image lost a bit on the way must
// be refused by the firmware check (137302; with a second flip on the
// check's verdict it is the one undetectable case, see campaign.h).
TEST(FaultCampaign, DamagedRawImageIsRefusedByTheFirmwareCheck) {
  testkit::TempDir dir;
  const RunResult r = run_once(137302, dir.path());
  EXPECT_TRUE(r.transparent);
  EXPECT_EQ(r.by_kind.at(FaultKind::host_byte_flipped), 1u);
  EXPECT_EQ(r.code, 12) << r.summary;  // "FW CHECK FAIL"
  EXPECT_EQ(r.outcome, Outcome::clean_failure);
}

// --- the wire shim ----------------------------------------------------------------

TEST(WireFaultShim, DamagesOneByteOfTheNextWriteOrReadAndKeepsTheRest) {
  devsim::FakeTransport line;
  Bytes seen;
  line.set_on_host_write([&](ByteView b) { seen.assign(b.begin(), b.end()); });
  WireFaultShim shim(line, 7);
  const Bytes msg{1, 2, 3, 4, 5, 6, 7, 8};

  shim.arm_host(WireFault::drop_byte);
  EXPECT_EQ(shim.write(msg), 8);  // the sender does not learn of the loss
  EXPECT_EQ(seen.size(), 7u);
  shim.arm_host(WireFault::dup_byte);
  shim.write(msg);
  EXPECT_EQ(seen.size(), 9u);
  shim.write(msg);
  EXPECT_EQ(seen, msg);  // used up

  line.set_time_scale(0);
  line.push(msg);
  shim.arm_device(WireFault::dup_byte);
  Bytes a = shim.read(8);
  Bytes b = shim.read(8);
  ASSERT_EQ(a.size(), 8u);
  ASSERT_EQ(b.size(), 1u);  // the byte the doubled one pushed out
  EXPECT_EQ(b[0], 8);
  line.push(msg);
  shim.arm_device(WireFault::flip_byte);
  Bytes c = shim.read(8);
  int differing = 0;
  for (std::size_t i = 0; i < 8; ++i) differing += c[i] != msg[i];
  EXPECT_EQ(differing, 1);
  EXPECT_EQ(shim.used(), 4u);
}

TEST(WireFaultShim, ACutLineDeliversPartOfTheWriteAndThenReportsTheDisconnect) {
  for (const char* kind : {"UART", "USB"}) {
    SCOPED_TRACE(kind);
    devsim::FakeTransport line(std::string(kind) == "USB");
    line.open_port();
    Bytes seen;
    line.set_on_host_write([&](ByteView b) { seen.insert(seen.end(), b.begin(), b.end()); });
    WireFaultShim shim(line, 7);
    const Bytes msg{1, 2, 3, 4, 5, 6, 7, 8};
    const std::string error = std::string(kind) == "USB" ? "DEVICE DISCONNECT" : "COM PORT DISCONNECT";
    auto throws = [&](const std::function<void()>& op) {
      try {
        op();
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_EQ(e.what(), error);
      }
    };
    EXPECT_EQ(shim.write(msg), 8);
    shim.cut_at_next_write(100);  // at most all but the last byte gets through
    EXPECT_TRUE(shim.connection());
    throws([&] { shim.write(msg); });
    EXPECT_EQ(seen, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(shim.cut());
    EXPECT_FALSE(shim.connection());
    line.push(msg);
    throws([&] { shim.read(8); });
    throws([&] { shim.write(msg); });
    throws([&] { shim.discard(-1); });
    EXPECT_EQ(seen.size(), 15u);  // nothing more reached the device
    EXPECT_EQ(shim.used(), 1u);
  }
}

}  // namespace
}  // namespace vrdl::campaign

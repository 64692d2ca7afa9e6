/*
 * Turns a seed into one simulated download and judges how it ended. The seed draws the image,
 * address, modes and fault schedule; from these come an image file and a session script that
 * erases, writes and verifies. The host talks through a fault shim to a bridged device, and a hook
 * before each host write lets the plan arm whatever is due. Afterwards the return code and the
 * device's storage decide the outcome, so the rig has to outlive the session.
 */
#include "campaign.h"

#include <fmt/format.h>

#include <exception>
#include <functional>
#include <utility>
#include <random>
#include <vector>

#include "core/clock.h"
#include "core/console.h"
#include "flashtalk/flashtalk.h"
#include "flashtalk/vrdl_update.h"
#include "host/default_errors.h"
#include "logger/logger.h"
#include "testkit/tempdir.h"
#include "vrdlsim/link_bridge.h"
#include "wire_fault_shim.h"

namespace vrdl::campaign {

RunResult run_once(std::uint32_t seed, const std::filesystem::path& dir, int max_faults, bool raw_flips_unlimited) {
  // Draw order is part of a seed's meaning: an added or moved draw changes every later one and so
  // the runs that tests pin by seed. The shape is drawn before max_faults is used, so a seed keeps
  // its image and modes under any cap.
  std::mt19937 rng(seed);
  RunResult r;

  // --- the run's shape ---------------------------------------------------------
  r.image_size = std::uniform_int_distribution<std::size_t>(2048, 65536)(rng);
  const Bytes image = random_bytes(rng, r.image_size);
  const long long addr = std::uniform_int_distribution<long long>(0, 63)(rng) * 0x1000;
  // Rounds up to whole 4 KiB blocks: 5000 bytes give (5000 + 4095) / 4096 = 2 blocks, 0x2000.
  const long long erase_len = static_cast<long long>((r.image_size + 0xFFF) / 0x1000 * 0x1000);
  r.transparent = std::bernoulli_distribution(0.5)(rng);
  r.host_connects = std::bernoulli_distribution(0.5)(rng);
  const bool fast = std::bernoulli_distribution(0.3)(rng);

  const std::filesystem::path image_path = dir / fmt::format("image_{}.bin", seed);
  testkit::write_bytes(image_path, image);
  std::string script = "sinit\n";
  if (fast) script += "baudrate=921600\n";
  if (r.transparent) script += "transparent=1\n";
  script += fmt::format("serase {:#x} {:#x} 0\nswrite {:#x} 0 {}\n", addr, erase_len, addr,
                        image_path.string());
  script += "verify_fw\ndisconnect\n";

  // Faults strike at host writes spread over about the whole run: framed,
  // three writes per packet of at most 1 KiB; transparent, one per chunk.
  const std::size_t packets = r.image_size / 1024 + 1;
  // For 2048 bytes packets is 3, so faults fall at writes 0 to 52 framed, or 0 to 46 transparent.
  const std::size_t span = 40 + (r.transparent ? 2 : 4) * packets;
  std::vector<std::pair<std::size_t, FaultKind>> planned;
  const int nfaults = max_faults == 0 ? 0 : std::uniform_int_distribution<int>(1, max_faults)(rng);
  for (int i = 0; i < nfaults; ++i) {
    const auto at = std::uniform_int_distribution<std::size_t>(0, span)(rng);
    planned.push_back({at, random_fault(rng)});
  }

  // --- the rig -------------------------------------------------------------------
  FakeClock fake_clock;
  ScopedClock scoped_clock(fake_clock);
  Logger log("", CRITICAL + 10, CRITICAL + 10);
  vrdlsim::BridgedDevice sim;
  sim.transport.set_time_scale(kLineTimeScale);
  WireFaultShim wire(sim.transport, seed ^ 0x9E3779B9u);
  Flashtalk host(log);
  host.interface_register(wire);
  host.load_math_lib(VRDL_BIN_DIR);
  auto read = host.read;
  host.read = [&fake_clock, read](std::size_t n, double timeout) {
    Bytes got = read(n, timeout);
    // A short read counts as a time-out and moves the fake clock by the full timeout, so host
    // deadlines expire without real waiting.
    if (got.size() < n) fake_clock.advance(seconds(timeout));
    return got;
  };

  FaultPlan plan({sim.link, sim.device, wire}, rng, raw_flips_unlimited);
  for (const auto& [at, kind] : planned) plan.add(at, kind);
  wire.before_write = [&](std::size_t index) {
    // Late acknowledgements go first, outside the check below. Faults that the check holds back
    // stay planned and strike at the first write after the link is up.
    plan.run_late(index);
    // The device's magic hold-off runs on real time: a fault that broke
    // its handshake would make the retries depend on the machine's load.
    // So a device-initiated run takes its faults once the link is up.
    if (!r.host_connects && !sim.link.connected()) return;
    plan.strike(index, host.transparent);
  };

  // --- the run ---------------------------------------------------------------------
  {
    ScopedConsoleCapture capture;  // the session's reports
    try {
      r.code = VRDLUpdate(host, PreparseConfig(script), default_error_table(), r.host_connects);
    } catch (const std::exception& e) {
      r.outcome = Outcome::escaped_error;
      r.detail = fmt::format("error escaped VRDLUpdate: {}", e.what());
    }
  }
  // Download-mode faults still waiting for their command never struck.
  r.by_kind = plan.by_kind();
  // Two command faults armed with one still pending, plus one used wire fault, count as 2 + 1 - 1
  // = 2; by_kind still shows all three.
  r.faults = plan.device_side() + wire.used() - sim.device.pending_faults();
  const std::string where = fmt::format("seed {} ({} bytes at {:#x}, {}, {}, faults:", seed, r.image_size, addr,
                                        r.transparent ? "transparent" : "framed",
                                        r.host_connects ? "host connects" : "device connects");
  std::string faults;
  for (const auto& [kind, n] : r.by_kind) faults += fmt::format(" {}x{}", fault_name(kind), n);
  // Tested before the code, which is still -1 after an exception and would pass for a clean
  // failure.
  if (r.outcome == Outcome::escaped_error) {
    r.detail = where + faults + ") " + r.detail;
  } else if (r.code != 0) {
    r.outcome = Outcome::clean_failure;
  } else if (sim.device.partition(0).read(static_cast<std::uint64_t>(addr), image.size()) == image) {
    r.outcome = Outcome::intact;
  } else {
    r.outcome = Outcome::silent_corruption;
    r.detail = where + faults + ") reported success with storage that differs from the image";
  }
  r.summary = fmt::format("{}{}) code {} after {} writes: {}", where, faults, r.code, wire.writes(),
                          r.outcome == Outcome::intact            ? "intact"
                          : r.outcome == Outcome::clean_failure   ? "clean failure"
                          : r.outcome == Outcome::silent_corruption ? "SILENT CORRUPTION"
                                                                    : "ESCAPED ERROR");
  std::filesystem::remove(image_path);
  return r;
}

}  // namespace vrdl::campaign

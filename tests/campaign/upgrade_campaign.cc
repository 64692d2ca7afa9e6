#include "upgrade_campaign.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "Upgrade/production.h"
#include "cmdlane/cmdlane_defs.h"
#include "core/clock.h"
#include "core/console.h"
#include "fault_plan.h"
#include "host/default_errors.h"
#include "logger/logger.h"
#include "packkit/packkit.h"
#include "road_fixture.h"
#include "testpkg/testpkg.h"
#include "wire_fault_shim.h"

namespace vrdl::campaign {

namespace {

using upgradetest::LibrarySink;
using upgradetest::RoadDevice;

const char* const kUpgradeFaultNames[] = {"device_lost_mid_write", "device_reset_in_stub_switch",
                                          "other_chip", "other_rom_version", "storage_full"};
static_assert(std::size(kUpgradeFaultNames) == static_cast<std::size_t>(UpgradeFault::count));

const char* const kOutcomeNames[] = {"intact", "clean failure", "UNREPORTED FAILURE", "SILENT CORRUPTION",
                                     "ESCAPED ERROR"};

// The status texts of a healthy run (as prefixes, trailing dots aside): a
// failed run that ends on one of them has told the operator nothing.
const char* const kHealthyTexts[] = {
    "INITIAL",        "DOWNLOAD START!",      "DOWNLOAD FINISH!",     "Init Storage ", "Set Storage clock ",
    "CHIPID: ",       "Close vrdl device!",   "write memory",         "read storage ", "write storage ",
    "erase storage ", "PLEASE REBOOT DEVICE", "TRY TO CONNECT DEVICE"};

std::string without_dots(std::string text) {
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

bool healthy_text(const std::string& text) {
  const std::string t = without_dots(text);
  for (const char* h : kHealthyTexts)
    if (t.rfind(without_dots(h), 0) == 0) return true;
  return false;
}

// What the operator was told of a failure: the error shown, else the last
// status when no healthy run shows it. The runner gives two codes without a
// word, by design: the device never connected ("CONNECT TIMEOUT") or never
// opened download mode ("PROTOCOL TIMEOUT"); the host turns those codes into
// its own text, so they count as told.
std::optional<std::string> failure_message(const LibrarySink& sink, int code) {
  for (const char* silent : {"CONNECT TIMEOUT", "PROTOCOL TIMEOUT"})
    if (code == default_error_table().get(silent, -1)) return std::string("(code of ") + silent + ")";
  const auto errors = sink.texts_at(MSG_ERROR);
  if (!errors.empty()) return errors.back();
  const auto status = sink.texts_at(MSG_STATUS);
  if (!status.empty() && !healthy_text(status.back())) return status.back();
  return std::nullopt;
}

std::string last_text(const LibrarySink& sink) {
  const auto seen = sink.seen();
  for (auto it = seen.rbegin(); it != seen.rend(); ++it)
    if (it->level == MSG_STATUS || it->level == MSG_ERROR) return it->text;
  return "";
}

// The end of the swrite data on partition 0.
std::uint64_t data_end(const VrdlCmdList& list) {
  std::uint64_t end = 0;
  for (const CmdLine& line : list) {
    if (std::get<std::string>(line[0]) != "swrite" ||
        std::stoul(std::get<std::string>(line[2]), nullptr, 0) != 0)
      continue;
    end = std::max<std::uint64_t>(
        end, std::stoull(std::get<std::string>(line[1]), nullptr, 0) + std::get<Bytes>(line[3]).size());
  }
  return end;
}

// The commands of `code` the device has received.
std::size_t commands_of(const vrdlsim::DownloadDevice& device, std::uint16_t code) {
  std::size_t n = 0;
  for (const auto& cmd : device.state().commands) n += cmd.vrdl_cmd == code;
  return n;
}

// The runs' clock: a fake clock that only the host's own waits move (its
// short reads and its sleeps). The status line's thread pauses in real time
// (a hundredth of the pause) and leaves the clock alone: on the plain fake
// clock that thread moves time by seconds whenever the host's thread is
// descheduled, and a loaded machine then closes the host's windows (the
// connect, the open of download mode) before the device's answers, which
// are already on the line, are read.
class HostPacedClock : public FakeClock {
 public:
  bool pause_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, duration d,
                 const std::function<bool()>& stop) override {
    cv.wait_for(lock, std::chrono::duration<double>(d) * 0.01, stop);
    return stop();
  }
};

// One upgrade through Production as the host's entry runs it: the object
// with the host's table and the library loaded; prepare() shows
// "INITIAL...", prepares the package on `transport` and applies the run's
// settings, then the caller runs Upgrade_Firmware.
struct Upgrade {
  Upgrade(const UpgradeRig& rig, Logger& log) : p(rig.package.string(), 0, log) {
    p.error_info = default_error_table();
    p.InitMaker(rig.library);
  }
  // The prepared command list.
  const VrdlCmdList& prepare(Transport& transport, bool boot_upgrade, bool usb_switch) {
    p.SHOW(MSG_STATUS, "INITIAL...");
    p.Preprocess(transport);
    p.boot_upgrade_support = boot_upgrade;
    p.usb_vrdl_protocol_switch = usb_switch;
    return p.vrdl_cmd_list;
  }
  Production p;
};

}  // namespace

const char* upgrade_fault_name(UpgradeFault kind) {
  return kUpgradeFaultNames[static_cast<std::size_t>(kind)];
}
const char* outcome_name(UpgradeOutcome outcome) { return kOutcomeNames[static_cast<std::size_t>(outcome)]; }

UpgradeRig make_upgrade_rig(const std::filesystem::path& dir) {
  UpgradeRig rig;
  rig.package = testpkg::build_full_package(dir);
  rig.library = packkit::tomewell_path();
  Logger log("", CRITICAL + 10, CRITICAL + 10);
  for (int mode = 0; mode < 2; ++mode) {
    devsim::FakeTransport transport;
    transport.set_sdk_reliable(mode == 1);
    Upgrade u(rig, log);
    u.p.Preprocess(transport);
    rig.data_end[mode] = data_end(u.p.vrdl_cmd_list);
  }
  return rig;
}

namespace {

// A run's shape and faults, all drawn from the seed before the rig is built.
struct RunDraw {
  RoadDevice::Kind kind = RoadDevice::kSerial;
  bool boot_upgrade = false;
  bool stub_switch = false;
  std::optional<UpgradeFault> special;
  std::vector<std::pair<std::size_t, FaultKind>> planned;  // line and device faults: host write, kind
  vrdlsim::Config config;
  // Where the upgrade's own fault strikes: the storage write it cuts, the
  // host write into the stub switch at which the device resets.
  std::size_t cut_after = 0;
  std::size_t cut_keep = 0;
  std::size_t reset_after = 0;
  std::string special_what;  // the special fault's device, for the summary
};

// Draws the run's shape into `r` (usb, upgrade_mode, host_connects) and the
// rest into the result; the order of the draws is the seed's meaning.
RunDraw draw_run(std::mt19937& rng, const UpgradeRig& rig, int max_faults, UpgradeRunResult& r) {
  RunDraw d;
  const int k = std::uniform_int_distribution<int>(0, 9)(rng);
  d.kind = k < 6 ? RoadDevice::kSerial : k < 8 ? RoadDevice::kUsb : RoadDevice::kUsbOpen;
  r.usb = d.kind != RoadDevice::kSerial;
  r.upgrade_mode = d.kind == RoadDevice::kSerial && std::bernoulli_distribution(0.25)(rng);
  d.boot_upgrade = std::bernoulli_distribution(0.5)(rng);
  // The script's own stub switch runs in product mode unless the USB mode
  // switch already loaded a stub.
  d.stub_switch = !r.upgrade_mode && d.kind != RoadDevice::kUsb;
  r.host_connects = !d.boot_upgrade && d.kind != RoadDevice::kUsb;

  if (max_faults > 0 && std::bernoulli_distribution(0.4)(rng)) {
    d.special = static_cast<UpgradeFault>(
        std::uniform_int_distribution<int>(0, static_cast<int>(UpgradeFault::count) - 1)(rng));
    if (*d.special == UpgradeFault::device_reset_in_stub_switch && !d.stub_switch)
      d.special = UpgradeFault::device_lost_mid_write;
  }
  const int nfaults =
      max_faults == 0 ? 0 : std::uniform_int_distribution<int>(d.special ? 0 : 1, max_faults)(rng);
  // Faults strike at host writes spread over about the whole upgrade: a
  // fault-free one makes about 30 (USB, raw), 45 (upgrade mode) or 110
  // (serial, framed: three writes per packet) of them.
  const std::size_t span = r.usb ? 40 : r.upgrade_mode ? 50 : 120;
  for (int i = 0; i < nfaults; ++i) {
    const auto at = std::uniform_int_distribution<std::size_t>(0, span)(rng);
    d.planned.push_back({at, random_fault(rng)});
  }

  d.config = RoadDevice::package_chip();
  // Storage writes: one per file in product mode (the device's 8 KiB buffer
  // takes each), the system image in two chunks in upgrade mode.
  d.cut_after = std::uniform_int_distribution<std::size_t>(0, r.upgrade_mode ? 1 : 2)(rng);
  d.cut_keep = std::uniform_int_distribution<std::size_t>(1, 2048)(rng);
  d.reset_after = std::uniform_int_distribution<std::size_t>(0, 12)(rng);
  if (d.special == UpgradeFault::other_chip) {
    d.config.device_info.chip_type = static_cast<std::uint16_t>(
        d.config.device_info.chip_type ^ std::uniform_int_distribution<int>(1, 0xFFFF)(rng));
    d.special_what = fmt::format(" chip {:#x}", d.config.device_info.chip_type);
  } else if (d.special == UpgradeFault::other_rom_version) {
    d.config.device_info.software_version = static_cast<std::uint8_t>(
        d.config.device_info.software_version ^ std::uniform_int_distribution<int>(1, 0xFF)(rng));
    d.special_what = fmt::format(" ROM {:#x}", d.config.device_info.software_version);
  } else if (d.special == UpgradeFault::storage_full) {
    const std::uint64_t end = rig.data_end[r.upgrade_mode ? 1 : 0];
    d.config.partitions = {{0, std::uniform_int_distribution<std::uint64_t>(0x1000, end - 1)(rng)}};
    d.special_what =
        fmt::format(" partition 0 of {:#x} bytes for data to {:#x}", d.config.partitions[0], end);
  }
  return d;
}

// Where the run's faults stand while it goes: the device faults are struck
// when the device is made, the others at the host write they wait for.
struct Strikes {
  explicit Strikes(const RunDraw& d)
      : special_struck(d.special && (*d.special == UpgradeFault::other_chip ||
                                     *d.special == UpgradeFault::other_rom_version ||
                                     *d.special == UpgradeFault::storage_full)) {}
  bool special_struck;
  std::optional<std::size_t> stub_from;  // host write at which the stub's load began
  const Flashtalk* session = nullptr;    // the run's, once prepared
};

// Before each host write: the planned faults due, and the upgrade's own.
void strike_before_write(std::size_t index, const RunDraw& d, bool host_connects, RoadDevice& dev,
                         WireFaultShim& wire, FaultPlan& plan, Strikes& s) {
  plan.run_late(index);
  if (d.special == UpgradeFault::device_lost_mid_write && !s.special_struck &&
      commands_of(dev.device, VRDL_WRITE_STORAGE) > d.cut_after) {
    // The storage write's command is in: this write carries its data.
    wire.cut_at_next_write(d.cut_keep);
    s.special_struck = true;
  }
  if (d.special == UpgradeFault::device_reset_in_stub_switch && !s.special_struck) {
    if (!s.stub_from && commands_of(dev.device, VRDL_WRITE_MEMORY) > 0) s.stub_from = index;
    if (s.stub_from && index >= *s.stub_from + d.reset_after) {
      dev.link->reset();
      dev.device.reset_stream();
      s.special_struck = true;
    }
  }
  // As in the download campaign: the device's magic hold-off runs on real
  // time, so a device-initiated run takes its faults once the link is up.
  if (!host_connects && !dev.link->connected()) return;
  plan.strike(index, s.session != nullptr && s.session->transparent);
}

// The faulted upgrade on `wire`, judged into `r` (code, outcome, message,
// detail).
void first_upgrade(const UpgradeRig& rig, const RunDraw& d, Transport& wire, RoadDevice& dev, Strikes& s,
                   Logger& log, UpgradeRunResult& r) {
  VrdlCmdList prepared;
  LibrarySink sink;
  Upgrade u(rig, log);
  try {
    prepared = u.prepare(wire, d.boot_upgrade, d.kind == RoadDevice::kUsb);
    s.session = u.p.vrdl.get();
    r.code = u.p.Upgrade_Firmware();
  } catch (const std::exception& e) {
    r.outcome = UpgradeOutcome::escaped_error;
    r.detail = fmt::format("error escaped the upgrade: {}", e.what());
  } catch (...) {
    r.outcome = UpgradeOutcome::escaped_error;
    r.detail = "a non-standard error escaped the upgrade";
  }
  r.message = last_text(sink);
  if (r.outcome == UpgradeOutcome::escaped_error) return;
  if (r.code != 0) {
    const auto told = failure_message(sink, r.code);
    r.outcome = told ? UpgradeOutcome::clean_failure : UpgradeOutcome::unreported_failure;
    if (!told)
      r.detail =
          fmt::format("failed with code {} and told the operator nothing (last: \"{}\")", r.code, r.message);
  } else if (const auto mismatch = upgradetest::swrite_mismatch(prepared, dev.device)) {
    r.outcome = UpgradeOutcome::silent_corruption;
    r.detail = "reported success, but " + *mismatch;
  } else if (d.special == UpgradeFault::other_chip || d.special == UpgradeFault::other_rom_version) {
    r.outcome = UpgradeOutcome::silent_corruption;
    r.detail = "reported success on a device of another chip or ROM version";
  } else {
    r.outcome = UpgradeOutcome::intact;
  }
}

// The faults that struck, by kind and in all.
void tally_faults(const RunDraw& d, const Strikes& s, const FaultPlan& plan, const WireFaultShim& wire,
                  const RoadDevice& dev, UpgradeRunResult& r) {
  r.by_kind = {};
  for (const auto& [fault, n] : plan.by_kind()) r.by_kind[fault_name(fault)] += n;
  if (d.special && s.special_struck) ++r.by_kind[upgrade_fault_name(*d.special)];
  // Download-mode faults still waiting for their command never struck; the
  // shim counts the cut line among its faults.
  r.faults = plan.device_side() + wire.used() - dev.device.pending_faults() +
             (s.special_struck && d.special != UpgradeFault::device_lost_mid_write ? 1 : 0);
}

// A second, fault-free upgrade of the device a cleanly failed run left half
// written, judged into `r` (paired, pair_code, pair_outcome, detail).
void second_upgrade(const UpgradeRig& rig, const RunDraw& d, RoadDevice& dev, FakeClock& clock, Logger& log,
                    UpgradeRunResult& r) {
  const bool device_fit = !d.special || *d.special == UpgradeFault::device_lost_mid_write ||
                          *d.special == UpgradeFault::device_reset_in_stub_switch;
  const bool touched =
      commands_of(dev.device, VRDL_ERASE_STORAGE) + commands_of(dev.device, VRDL_WRITE_STORAGE) > 0;
  if (r.code == 0 || r.outcome != UpgradeOutcome::clean_failure || !device_fit || !touched) return;
  r.paired = true;
  // The same device powered up again: its storage as the failed run left it.
  RoadDevice again(d.kind, clock, RoadDevice::package_chip());
  again.device.partition(0) = dev.device.partition(0);
  if (r.upgrade_mode) again.transport.set_sdk_reliable(true);
  LibrarySink sink;
  Upgrade u(rig, log);
  try {
    const VrdlCmdList& prepared = u.prepare(again.transport, d.boot_upgrade, d.kind == RoadDevice::kUsb);
    r.pair_code = u.p.Upgrade_Firmware();
    const auto mismatch = upgradetest::swrite_mismatch(prepared, again.device);
    if (r.pair_code != 0) {
      r.pair_outcome = UpgradeOutcome::clean_failure;
      r.detail = fmt::format("the second upgrade of the half-written device failed with code {} (\"{}\")",
                             r.pair_code, last_text(sink));
    } else if (mismatch) {
      r.pair_outcome = UpgradeOutcome::silent_corruption;
      r.detail = "the second upgrade of the half-written device reported success, but " + *mismatch;
    } else {
      r.pair_outcome = UpgradeOutcome::intact;
    }
  } catch (const std::exception& e) {
    r.pair_outcome = UpgradeOutcome::escaped_error;
    r.detail = fmt::format("error escaped the second upgrade: {}", e.what());
  }
}

// The run in one line, and the detail behind it.
void summarize(std::uint32_t seed, const RunDraw& d, std::size_t writes, UpgradeRunResult& r) {
  std::string faults;
  for (const auto& [name, n] : r.by_kind) faults += fmt::format(" {}x{}", name, n);
  r.summary = fmt::format("seed {} ({}{}, {}, {}{}, faults:{}) code {} after {} writes: {}", seed,
                          d.kind == RoadDevice::kSerial ? "serial"
                          : d.kind == RoadDevice::kUsb  ? "USB switched"
                                                        : "USB open",
                          r.upgrade_mode ? " upgrade mode" : "",
                          r.host_connects ? "host connects" : "device connects",
                          d.stub_switch ? "stub switch" : "no stub switch", d.special_what, faults, r.code,
                          writes, outcome_name(r.outcome));
  if (r.paired) r.summary += fmt::format("; again: code {}, {}", r.pair_code, outcome_name(r.pair_outcome));
  if (!r.message.empty()) r.summary += fmt::format(" [\"{}\"]", r.message);
  if (!r.detail.empty()) r.detail = r.summary + ": " + r.detail;
}

}  // namespace

UpgradeRunResult run_upgrade(std::uint32_t seed, const UpgradeRig& rig, int max_faults) {
  std::mt19937 rng(seed);
  UpgradeRunResult r;
  const RunDraw d = draw_run(rng, rig, max_faults, r);

  // The rig: the device behind a line that strikes the planned faults.
  HostPacedClock fake_clock;
  ScopedClock scoped_clock(fake_clock);
  Logger log("", CRITICAL + 10, CRITICAL + 10);
  RoadDevice dev(d.kind, fake_clock, d.config);
  if (r.upgrade_mode) dev.transport.set_sdk_reliable(true);
  WireFaultShim wire(dev.transport, seed ^ 0x9E3779B9u);
  FaultPlan plan({*dev.link, dev.device, wire}, rng);
  for (const auto& [at, fault] : d.planned) plan.add(at, fault);
  // The package's upgrade-mode script writes the system image and checks
  // nothing.
  if (r.upgrade_mode) plan.without_storage_check();
  Strikes strikes(d);
  wire.before_write = [&](std::size_t index) {
    strike_before_write(index, d, r.host_connects, dev, wire, plan, strikes);
  };

  // The run, and the tally of what struck.
  ScopedConsoleCapture capture;  // the session's reports
  first_upgrade(rig, d, wire, dev, strikes, log, r);
  wire.before_write = nullptr;
  tally_faults(d, strikes, plan, wire, dev, r);

  second_upgrade(rig, d, dev, fake_clock, log, r);
  summarize(seed, d, wire.writes(), r);
  return r;
}

}  // namespace vrdl::campaign

// The line and device faults both campaigns draw from, and the plan that
// arms them: faults planned at host write numbers strike once the host has
// made that many writes, on the simulated device's link, its download-mode
// layer or the wire shim between host and device.
//
// Single-threaded: strike() runs in the host's write (the shim's
// before_write), where the in-process device also runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "devsim/sim_device.h"
#include "vrdlsim/download_device.h"
#include "wire_fault_shim.h"

namespace vrdl::campaign {

// Real seconds per second of a read time-out on the in-process line: a lost
// acknowledgement costs a millisecond, not a second.
inline constexpr double kLineTimeScale = 0.001;

// The faults a run draws from.
enum class FaultKind {
  host_payload_damaged,  // a host packet arrives with a bad CRC-16 (the device NAKs it)
  ack_nak,               // an acknowledgement says DATA_CHECK_FAIL
  ack_dropped,
  ack_delayed_short,     // arrives within the host's time-out
  ack_delayed_long,      // arrives after it
  ack_bad_crc8,
  device_packet_bad_crc8,   // a stray device packet with a damaged head
  device_packet_bad_crc16,  // a stray device packet with a damaged payload
  console_text,
  iso_packet,
  host_byte_dropped,
  host_byte_doubled,
  host_byte_flipped,
  device_byte_dropped,
  device_byte_doubled,
  device_byte_flipped,
  command_refused,     // a download-mode command answered with an error status
  response_bad_magic,  // carried out, but its response has a wrong magic byte
  command_unanswered,  // not carried out, nothing sent back
  count
};
const char* fault_name(FaultKind kind);
FaultKind random_fault(std::mt19937& rng);

// `n` random bytes, each in [lo, hi].
Bytes random_bytes(std::mt19937& rng, std::size_t n, int lo = 0, int hi = 255);

// What the faults act on; all must outlive the plan's strikes.
struct FaultTargets {
  devsim::SimDevice& link;
  vrdlsim::DownloadDevice& device;
  WireFaultShim& wire;
};

class FaultPlan {
 public:
  // `raw_flips_unlimited`: see strike().
  FaultPlan(FaultTargets targets, std::mt19937& rng, bool raw_flips_unlimited = false)
      : t_(targets), rng_(rng), raw_flips_unlimited_(raw_flips_unlimited) {}

  void add(std::size_t at_write, FaultKind kind) { plan_.push_back({at_write, kind}); }

  // The run's script never checks the storage it wrote (no firmware check).
  // A device that takes a packet in and still NAKs it (ack_nak) gets it a
  // second time, since the link's NAK means "dropped, send it again", and
  // then nothing can tell: no host can survive such a device without a
  // check. Those runs take the honest NAK instead: a damaged host packet,
  // which the device drops and NAKs.
  void without_storage_check() { unchecked_ = true; }

  // Runs the device actions that late faults put off until host write
  // `index`, then arms every planned fault due by then. On a transparent
  // (raw) line the acknowledgement faults become flipped device bytes, and
  // a run takes at most one flipped byte unless raw flips are unlimited:
  // raw mode carries no check on either direction, the device's verdict
  // included, so one flipped byte is caught (by the firmware check, or it
  // spoils only the verdict on good data), but a second one that turns the
  // check's error status (1) into success (0) hides the first. No host can
  // tell that apart.
  void run_late(std::size_t index);
  void strike(std::size_t index, bool transparent);

  // Faults armed, by kind, and those of them that act on the device side
  // (link and download-mode layer; the wire shim counts its own).
  const std::map<FaultKind, std::size_t>& by_kind() const { return by_kind_; }
  std::size_t device_side() const { return device_side_; }

 private:
  struct Planned {
    std::size_t at_write;
    FaultKind kind;
    bool fired = false;
  };
  void arm(FaultKind kind, std::size_t index);

  FaultTargets t_;
  std::mt19937& rng_;
  const bool raw_flips_unlimited_;
  bool unchecked_ = false;
  std::vector<Planned> plan_;
  std::vector<std::pair<std::size_t, std::function<void()>>> late_;  // (host write, device action)
  std::map<FaultKind, std::size_t> by_kind_;
  std::size_t device_side_ = 0;
  int raw_flips_ = 0;
};

}  // namespace vrdl::campaign

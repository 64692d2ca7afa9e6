// The fault campaign over whole upgrades: one seeded run of the upgrade road
// per seed (Production: preparation, translation, stub switch, flash ID
// table, erases, CRC-inserted and scrambled writes, verify, disconnect)
// against the in-process simulated device, with the line and device faults
// of the download campaign (fault_plan.h) plus the upgrade's own: the device
// lost in the middle of a storage write, the device reset during the stub
// switch, a device of another chip or ROM version, a storage partition too
// small for the package's data.
//
// A run must end intact (code 0 and the device's storage holds every swrite
// line's data of the prepared command list) or as a clean failure (a code
// other than 0 and a message for the operator: an error, or a status line
// that no healthy run ends on). Code 0 with other storage is a silent
// corruption. A run that failed after erasing or writing storage is
// followed by a second, fault-free upgrade of the same device's storage,
// which must end intact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace vrdl::campaign {

// The upgrade's own faults.
enum class UpgradeFault {
  device_lost_mid_write,  // the line is cut inside a storage write: the transport reports a disconnect
  device_reset_in_stub_switch,
  other_chip,
  other_rom_version,
  storage_full,  // partition 0 ends before the package's data does
  count
};
const char* upgrade_fault_name(UpgradeFault kind);

enum class UpgradeOutcome {
  intact,
  clean_failure,
  unreported_failure,  // a failure code, but nothing told the operator what went wrong
  silent_corruption,   // code 0, but the storage is not what was prepared (or the device was the wrong one)
  escaped_error,
};
const char* outcome_name(UpgradeOutcome outcome);

struct UpgradeRunResult {
  UpgradeOutcome outcome = UpgradeOutcome::clean_failure;
  int code = -1;
  std::size_t faults = 0;                      // faults that struck
  std::map<std::string, std::size_t> by_kind;  // armed, by the kind's name
  bool usb = false;
  bool upgrade_mode = false;
  bool host_connects = false;
  // The second upgrade of a device a failed run left half written.
  bool paired = false;
  UpgradeOutcome pair_outcome = UpgradeOutcome::clean_failure;
  int pair_code = -1;
  std::string message;  // what the operator was told last
  std::string summary;  // seed, shape, faults, codes and outcomes in one line
  std::string detail;   // what went wrong, for a failing seed
};

// The package and the library the runs share: built once (by the caller's
// process), reused by every run.
struct UpgradeRig {
  std::filesystem::path package;
  std::string library;  // the firmware-script library
  // The end of the prepared data on partition 0, product and upgrade mode.
  std::uint64_t data_end[2] = {0, 0};
};
// Builds the full test package in `dir` and measures the prepared data.
UpgradeRig make_upgrade_rig(const std::filesystem::path& dir);

// One run from `seed`. `max_faults` caps the line and device faults drawn
// (0: a fault-free run without the upgrade's own faults either).
UpgradeRunResult run_upgrade(std::uint32_t seed, const UpgradeRig& rig, int max_faults = 4);

}  // namespace vrdl::campaign

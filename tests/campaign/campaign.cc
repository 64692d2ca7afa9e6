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
#include "host/error_table.h"
#include "logger/logger.h"
#include "testkit/tempdir.h"
#include "vrdlsim/link_bridge.h"
#include "wire_fault_shim.h"

namespace vrdl::campaign {

namespace {

constexpr int kVrdlProtocol = LINKWIRE_TYPE_VRDL << 8;
// Real seconds per second of a read time-out: a lost acknowledgement costs
// a millisecond, not a second.
constexpr double kTimeScale = 0.001;

const char* const kFaultNames[] = {
    "host_payload_damaged", "ack_nak", "ack_dropped", "ack_delayed_short", "ack_delayed_long", "ack_bad_crc8",
    "device_packet_bad_crc8", "device_packet_bad_crc16", "console_text", "iso_packet", "host_byte_dropped",
    "host_byte_doubled", "host_byte_flipped", "device_byte_dropped", "device_byte_doubled", "device_byte_flipped", "command_refused",
    "response_bad_magic", "command_unanswered"};
static_assert(std::size(kFaultNames) == static_cast<std::size_t>(FaultKind::count));

bool is_link_fault(FaultKind k) {  // needs acknowledged packets to act on
  return k <= FaultKind::ack_bad_crc8;
}

Bytes random_bytes(std::mt19937& rng, std::size_t n, int lo = 0, int hi = 255) {
  std::uniform_int_distribution<int> byte(lo, hi);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(byte(rng));
  return b;
}

struct Planned {
  std::size_t at_write;
  FaultKind kind;
  bool fired = false;
};

}  // namespace

const char* fault_name(FaultKind kind) { return kFaultNames[static_cast<std::size_t>(kind)]; }

RunResult run_once(std::uint32_t seed, const std::filesystem::path& dir, int max_faults, bool raw_flips_unlimited) {
  std::mt19937 rng(seed);
  RunResult r;

  // --- the run's shape ---------------------------------------------------------
  r.image_size = std::uniform_int_distribution<std::size_t>(2048, 65536)(rng);
  const Bytes image = random_bytes(rng, r.image_size);
  const long long addr = std::uniform_int_distribution<long long>(0, 63)(rng) * 0x1000;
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
  const std::size_t span = 40 + (r.transparent ? 2 : 4) * packets;
  std::vector<Planned> plan;
  const int nfaults = max_faults == 0 ? 0 : std::uniform_int_distribution<int>(1, max_faults)(rng);
  for (int i = 0; i < nfaults; ++i) {
    const auto at = std::uniform_int_distribution<std::size_t>(0, span)(rng);
    const auto kind =
        static_cast<FaultKind>(std::uniform_int_distribution<int>(0, static_cast<int>(FaultKind::count) - 1)(rng));
    plan.push_back({at, kind});
  }

  // --- the rig -------------------------------------------------------------------
  FakeClock fake_clock;
  ScopedClock scoped_clock(fake_clock);
  Logger log("", CRITICAL + 10, CRITICAL + 10);
  vrdlsim::BridgedDevice sim;
  sim.transport.set_time_scale(kTimeScale);
  WireFaultShim wire(sim.transport, seed ^ 0x9E3779B9u);
  Flashtalk host(log);
  host.interface_register(wire);
  host.load_math_lib(VRDL_BIN_DIR);
  auto read = host.read;
  host.read = [&fake_clock, read](std::size_t n, double timeout) {
    Bytes got = read(n, timeout);
    if (got.size() < n) fake_clock.advance(seconds(timeout));
    return got;
  };

  std::size_t device_side = 0;
  int raw_flips = 0;
  std::vector<std::pair<std::size_t, std::function<void()>>> late;  // (host write, device action)
  wire.before_write = [&](std::size_t index) {
    for (auto& [at, action] : late)
      if (at == index) action();
    // The device's magic hold-off runs on real time: a fault that broke
    // its handshake would make the retries depend on the machine's load.
    // So a device-initiated run takes its faults once the link is up.
    if (!r.host_connects && !sim.link.connected()) return;
    for (Planned& p : plan) {
      if (p.fired || p.at_write > index) continue;
      p.fired = true;
      FaultKind kind = p.kind;
      // Raw transfers have no acknowledgements to spoil: the line's bytes
      // suffer instead.
      if (host.transparent && is_link_fault(kind)) kind = FaultKind::device_byte_flipped;
      // Raw mode carries no check on either direction, the device's verdict
      // included: one flipped byte is caught (by the firmware check, or it
      // spoils only the verdict on good data), but a second one that turns
      // the check's error status (1) into success (0) hides the first.
      // No host can tell that apart, so raw runs take one flip unless a
      // hunt asks for more (raw_flips_unlimited).
      const bool flip = kind == FaultKind::host_byte_flipped || kind == FaultKind::device_byte_flipped;
      if (host.transparent && flip && !raw_flips_unlimited && raw_flips++ > 0) continue;
      ++r.by_kind[kind];
      switch (kind) {
        case FaultKind::host_payload_damaged: sim.link.damage_next_payloads(); break;
        case FaultKind::ack_nak:
          sim.link.queue_ack_fault(devsim::AckFault::with_status(LINKWIRE_DATA_CHECK_FAIL));
          break;
        case FaultKind::ack_dropped: sim.link.queue_ack_fault(devsim::AckFault::drop()); break;
        case FaultKind::ack_delayed_short:
          // Well within the shortest time-out the host waits for an ack with.
          sim.link.queue_ack_fault(devsim::AckFault::delayed(0.1 * kTimeScale));
          break;
        case FaultKind::ack_delayed_long: {
          // Late past the host's time-out: it turns up a few host writes
          // later, in the middle of another exchange. Counted in host
          // writes, not real time, so that a loaded machine gives the same run.
          sim.link.queue_ack_fault(devsim::AckFault::drop());
          const std::size_t at = index + std::uniform_int_distribution<std::size_t>(2, 8)(rng);
          late.push_back({at, [&sim] { sim.link.send_response(LINKWIRE_OK); }});
          break;
        }
        case FaultKind::ack_bad_crc8: sim.link.queue_ack_fault(devsim::AckFault::corrupt_crc()); break;
        case FaultKind::device_packet_bad_crc8:
        case FaultKind::device_packet_bad_crc16: {
          // Printable payload bytes: no packet type among them, so the stray
          // packet cannot hide a head of its own.
          const Bytes payload =
              random_bytes(rng, std::uniform_int_distribution<std::size_t>(1, 48)(rng), 0x20, 0x7E);
          sim.link.send_data(kVrdlProtocol, payload,
                             kind == FaultKind::device_packet_bad_crc8 ? devsim::PacketFaults::damaged_crc8()
                                                                       : devsim::PacketFaults::damaged_crc16());
          break;
        }
        case FaultKind::console_text: sim.link.send_console("\r\n[boot] flash ready\r\n"); break;
        case FaultKind::iso_packet: sim.link.send_iso(kVrdlProtocol | 0x01, random_bytes(rng, 32)); break;
        case FaultKind::host_byte_dropped: wire.arm_host(WireFault::drop_byte); break;
        case FaultKind::host_byte_doubled: wire.arm_host(WireFault::dup_byte); break;
        case FaultKind::host_byte_flipped: wire.arm_host(WireFault::flip_byte); break;
        case FaultKind::device_byte_dropped: wire.arm_device(WireFault::drop_byte); break;
        case FaultKind::device_byte_doubled: wire.arm_device(WireFault::dup_byte); break;
        case FaultKind::device_byte_flipped: wire.arm_device(WireFault::flip_byte); break;
        // The download-mode layer: one of the next three commands.
        case FaultKind::command_refused:
          sim.device.inject(vrdlsim::Fault::error_status(0, std::uniform_int_distribution<int>(1, 3)(rng)));
          break;
        case FaultKind::response_bad_magic:
          sim.device.inject(vrdlsim::Fault::bad_magic(0, std::uniform_int_distribution<int>(1, 3)(rng)));
          break;
        case FaultKind::command_unanswered:
          sim.device.inject(vrdlsim::Fault::silent(0, std::uniform_int_distribution<int>(1, 3)(rng)));
          break;
        case FaultKind::count: break;
      }
      if (kind < FaultKind::host_byte_dropped || kind > FaultKind::device_byte_flipped) ++device_side;
    }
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
  r.faults = device_side + wire.used() - sim.device.pending_faults();
  const std::string where = fmt::format("seed {} ({} bytes at {:#x}, {}, {}, faults:", seed, r.image_size, addr,
                                        r.transparent ? "transparent" : "framed",
                                        r.host_connects ? "host connects" : "device connects");
  std::string faults;
  for (const auto& [kind, n] : r.by_kind) faults += fmt::format(" {}x{}", fault_name(kind), n);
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

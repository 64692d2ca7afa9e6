#include "fault_plan.h"

#include <iterator>

#include "linkwire/linkwire_defs.h"

namespace vrdl::campaign {

namespace {

constexpr int kVrdlProtocol = LINKWIRE_TYPE_VRDL << 8;

const char* const kFaultNames[] = {
    "host_payload_damaged", "ack_nak", "ack_dropped", "ack_delayed_short", "ack_delayed_long", "ack_bad_crc8",
    "device_packet_bad_crc8", "device_packet_bad_crc16", "console_text", "iso_packet", "host_byte_dropped",
    "host_byte_doubled", "host_byte_flipped", "device_byte_dropped", "device_byte_doubled", "device_byte_flipped", "command_refused",
    "response_bad_magic", "command_unanswered"};
static_assert(std::size(kFaultNames) == static_cast<std::size_t>(FaultKind::count));

bool is_link_fault(FaultKind k) {  // needs acknowledged packets to act on
  return k <= FaultKind::ack_bad_crc8;
}

}  // namespace

const char* fault_name(FaultKind kind) { return kFaultNames[static_cast<std::size_t>(kind)]; }

FaultKind random_fault(std::mt19937& rng) {
  return static_cast<FaultKind>(std::uniform_int_distribution<int>(0, static_cast<int>(FaultKind::count) - 1)(rng));
}

Bytes random_bytes(std::mt19937& rng, std::size_t n, int lo, int hi) {
  std::uniform_int_distribution<int> byte(lo, hi);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(byte(rng));
  return b;
}

void FaultPlan::run_late(std::size_t index) {
  for (auto& [at, action] : late_)
    if (at == index) action();
}

void FaultPlan::strike(std::size_t index, bool transparent) {
  for (Planned& p : plan_) {
    if (p.fired || p.at_write > index) continue;
    p.fired = true;
    FaultKind kind = p.kind;
    // Raw transfers have no acknowledgements to spoil: the line's bytes
    // suffer instead.
    if (transparent && is_link_fault(kind)) kind = FaultKind::device_byte_flipped;
    if (unchecked_ && kind == FaultKind::ack_nak) kind = FaultKind::host_payload_damaged;
    const bool flip = kind == FaultKind::host_byte_flipped || kind == FaultKind::device_byte_flipped;
    if (transparent && flip && !raw_flips_unlimited_ && raw_flips_++ > 0) continue;
    arm(kind, index);
  }
}

void FaultPlan::arm(FaultKind kind, std::size_t index) {
  ++by_kind_[kind];
  switch (kind) {
    case FaultKind::host_payload_damaged: t_.link.damage_next_payloads(); break;
    case FaultKind::ack_nak:
      t_.link.queue_ack_fault(devsim::AckFault::with_status(LINKWIRE_DATA_CHECK_FAIL));
      break;
    case FaultKind::ack_dropped: t_.link.queue_ack_fault(devsim::AckFault::drop()); break;
    case FaultKind::ack_delayed_short:
      // Well within the shortest time-out the host waits for an ack with.
      t_.link.queue_ack_fault(devsim::AckFault::delayed(0.1 * kLineTimeScale));
      break;
    case FaultKind::ack_delayed_long: {
      // Late past the host's time-out: it turns up a few host writes
      // later, in the middle of another exchange. Counted in host writes,
      // not real time, so that a loaded machine gives the same run.
      t_.link.queue_ack_fault(devsim::AckFault::drop());
      const std::size_t at = index + std::uniform_int_distribution<std::size_t>(2, 8)(rng_);
      devsim::SimDevice& link = t_.link;
      late_.push_back({at, [&link] { link.send_response(LINKWIRE_OK); }});
      break;
    }
    case FaultKind::ack_bad_crc8: t_.link.queue_ack_fault(devsim::AckFault::corrupt_crc()); break;
    case FaultKind::device_packet_bad_crc8:
    case FaultKind::device_packet_bad_crc16: {
      // Printable payload bytes: no packet type among them, so the stray
      // packet cannot hide a head of its own.
      const Bytes payload = random_bytes(rng_, std::uniform_int_distribution<std::size_t>(1, 48)(rng_), 0x20, 0x7E);
      t_.link.send_data(kVrdlProtocol, payload,
                        kind == FaultKind::device_packet_bad_crc8 ? devsim::PacketFaults::damaged_crc8()
                                                                  : devsim::PacketFaults::damaged_crc16());
      break;
    }
    case FaultKind::console_text: t_.link.send_console("\r\n[boot] flash ready\r\n"); break;
    case FaultKind::iso_packet: t_.link.send_iso(kVrdlProtocol | 0x01, random_bytes(rng_, 32)); break;
    case FaultKind::host_byte_dropped: t_.wire.arm_host(WireFault::drop_byte); break;
    case FaultKind::host_byte_doubled: t_.wire.arm_host(WireFault::dup_byte); break;
    case FaultKind::host_byte_flipped: t_.wire.arm_host(WireFault::flip_byte); break;
    case FaultKind::device_byte_dropped: t_.wire.arm_device(WireFault::drop_byte); break;
    case FaultKind::device_byte_doubled: t_.wire.arm_device(WireFault::dup_byte); break;
    case FaultKind::device_byte_flipped: t_.wire.arm_device(WireFault::flip_byte); break;
    // The download-mode layer: one of the next three commands.
    case FaultKind::command_refused:
      t_.device.inject(vrdlsim::Fault::error_status(0, std::uniform_int_distribution<int>(1, 3)(rng_)));
      break;
    case FaultKind::response_bad_magic:
      t_.device.inject(vrdlsim::Fault::bad_magic(0, std::uniform_int_distribution<int>(1, 3)(rng_)));
      break;
    case FaultKind::command_unanswered:
      t_.device.inject(vrdlsim::Fault::silent(0, std::uniform_int_distribution<int>(1, 3)(rng_)));
      break;
    case FaultKind::count: break;
  }
  if (kind < FaultKind::host_byte_dropped || kind > FaultKind::device_byte_flipped) ++device_side_;
}

}  // namespace vrdl::campaign

// SimDevice's machinery: taking the host's bytes (framed or transparent),
// acknowledging packets with faults, sending, and inspection. The link's own
// behaviour (handshakes, settings, reset) is in device_link.cc.
#include "devsim/sim_device.h"

#include <algorithm>

namespace vrdl::devsim {

// The opening state is set first and the write hook last, so no host byte can reach
// on_host_bytes() before reset_locked() has run.
SimDevice::SimDevice(DeviceLine& line, DeviceConfig config) : line_(line), config_(std::move(config)) {
  {
    std::lock_guard<std::recursive_mutex> l(mu_);
    reset_locked();
  }
  line_.set_on_host_write([this](ByteView bytes) { on_host_bytes(bytes); });
}

// The hook captures `this`, so it must be taken off the line before the members go.
SimDevice::~SimDevice() { line_.set_on_host_write(nullptr); }

// A handler set here replaces default_fundamental() for that command. It runs with mu_ held, and
// since the mutex is recursive it may call the send methods on the same thread. What it returns is
// the status to acknowledge with; std::nullopt sends no acknowledgement.
void SimDevice::on_fundamental(int command, Handler handler) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  fundamental_handlers_[command] = std::move(handler);
}

void SimDevice::on_protocol(int protocol_type, Handler handler) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  protocol_handlers_[protocol_type] = std::move(handler);
}

void SimDevice::on_raw(std::function<void(ByteView)> hook) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  raw_hook_ = std::move(hook);
}

void SimDevice::on_reset(std::function<void()> hook) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  reset_hook_ = std::move(hook);
}

void SimDevice::on_disconnect(std::function<void()> hook) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  disconnect_hook_ = std::move(hook);
}

void SimDevice::set_trace(std::function<void(std::string_view)> hook) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  trace_hook_ = std::move(hook);
}

// Each action runs once, at the end of the next data packet that handle() processes. Queued from
// inside a packet handler, it runs right after that same packet's acknowledgement.
void SimDevice::after_ack(std::function<void()> action) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  after_ack_.push_back(std::move(action));
}

// Faults are used up in order, one for each acknowledgement: a drop queued with count 2 swallows
// two, and the third goes out normally.
void SimDevice::queue_ack_fault(AckFault fault, std::size_t count) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  for (std::size_t i = 0; i < count; ++i) ack_faults_.push_back(fault);
}

void SimDevice::damage_next_payloads(std::size_t count) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  damage_payloads_ += count;
}

void SimDevice::set_transparent(bool on) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  // Setting the mode already in use must not reset the parsers, or a packet that is half read
  // would be lost.
  if (on == transparent_) return;
  transparent_ = on;
  // Bytes held for the other way of reading belong to no packet now.
  parser_.reset();
  splitter_.reset();
}

bool SimDevice::transparent() const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return transparent_;
}

void SimDevice::set_inquiry_status(int status) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  inquiry_status_ = status;
}

// Recording governs only the stored frames, raw bytes and host responses. Hooks and handlers still
// run and the counters still count when it is off.
void SimDevice::set_recording(bool on) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  recording_ = on;
}

std::vector<Frame> SimDevice::frames() const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return frames_;
}

std::vector<Frame> SimDevice::data_frames() const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  std::vector<Frame> out;
  for (const auto& f : frames_)
    if (f.head.packet_type == UART_PACKET_TYPE_DATA) out.push_back(f);
  return out;
}

std::vector<int> SimDevice::host_responses() const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return host_responses_;
}

Bytes SimDevice::raw() const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return raw_;
}

Bytes SimDevice::stray() const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return parser_.stray();
}

std::size_t SimDevice::acks_sent() const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return acks_sent_;
}

std::uint64_t SimDevice::host_bytes() const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return host_bytes_;
}

void SimDevice::on_host_bytes(ByteView bytes) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  host_bytes_ += bytes.size();
  reboot_due_locked();
  if (reboot_at_) return;  // rebooting: nobody listens
  watch_magic(bytes);
  // Each turn takes at most one frame, because handling it may change how the rest is read:
  // transparent_ is looked at again every time, and a reboot started by a packet drops the
  // remaining bytes of the write.
  while (!bytes.empty() && !reboot_at_) {
    std::optional<Frame> frame;
    std::size_t used = 0;
    if (transparent_) {
      Bytes raw;
      used = splitter_.feed_one(bytes, raw, frame);
      deliver_raw(raw);
    } else {
      used = parser_.feed_one(bytes, frame);
    }
    bytes = bytes.subspan(used);
    if (!frame) continue;
    // Packets without a payload do not use up the damage count. Flipping the first byte (0x12
    // becomes 0xED) and clearing payload_ok makes handle() answer a data packet with
    // LINKWIRE_DATA_CHECK_FAIL.
    if (!frame->payload.empty() && damage_payloads_ > 0) {
      --damage_payloads_;
      frame->payload[0] ^= 0xFF;
      frame->payload_ok = false;
    }
    if (recording_) frames_.push_back(*frame);
    handle(*frame);
  }
  // The host writes a head in one write: a shorter start left at the end of
  // a write was raw data.
  if (transparent_ && !reboot_at_ && line_.keeps_write_boundaries()) deliver_raw(splitter_.release(false));
}

void SimDevice::line_idle() {
  std::lock_guard<std::recursive_mutex> l(mu_);
  reboot_due_locked();
  if (transparent_ && !reboot_at_) deliver_raw(splitter_.release(true));
}

// The hook never gets an empty view, so callers can pass whatever the splitter gave without
// checking it.
void SimDevice::deliver_raw(ByteView bytes) {
  if (bytes.empty()) return;
  if (recording_) raw_.insert(raw_.end(), bytes.begin(), bytes.end());
  if (raw_hook_) raw_hook_(bytes);
}

// Only a strict device refuses. Size is judged before protocol, so an oversized packet for a
// closed protocol is reported as too large; a payload of exactly rx_max_ passes. Fundamental
// packets need no opening, since they are exempt from the open_protocols_ check.
std::optional<int> SimDevice::refuse_packet(const Frame& frame) const {
  if (!config_.strict) return std::nullopt;
  if (frame.head.payload_len > rx_max_) return LINKWIRE_PAYLOAD_TOOLARGE;
  if (frame.protocol() != LINKWIRE_TYPE_FUNDAMENTAL && !open_protocols_.count(frame.protocol()))
    return LINKWIRE_NOT_EXPECT_PROTOCOL;
  return std::nullopt;
}

void SimDevice::handle(const Frame& frame) {
  if (frame.head.packet_type == UART_PACKET_TYPE_RSP) {
    if (recording_) host_responses_.push_back(frame.head.predefine_command);
    on_host_response(frame.head.predefine_command);
    return;
  }
  if (frame.head.packet_type != UART_PACKET_TYPE_DATA) return;  // isochronous: never acknowledged

  // The first matching case decides: a damaged payload reaches neither the refusal check nor a
  // handler. A protocol without a handler is acknowledged with LINKWIRE_OK. An empty status at the
  // end means that nothing is sent.
  std::optional<int> status;
  if (!frame.payload_ok) {
    status = LINKWIRE_DATA_CHECK_FAIL;
  } else if (auto refusal = refuse_packet(frame)) {
    status = refusal;
  } else if (frame.protocol() == LINKWIRE_TYPE_FUNDAMENTAL) {
    auto it = fundamental_handlers_.find(frame.command());
    status = it != fundamental_handlers_.end() ? it->second(frame) : default_fundamental(frame);
  } else {
    auto it = protocol_handlers_.find(frame.protocol());
    status = it != protocol_handlers_.end() ? it->second(frame) : std::optional<int>(LINKWIRE_OK);
  }
  if (status) acknowledge(*status);
  // The list is moved out before it runs, so an action that calls after_ack() queues for the next
  // data packet instead of changing the vector being walked.
  auto actions = std::move(after_ack_);
  after_ack_.clear();
  for (auto& a : actions) a();
}

void SimDevice::acknowledge(int status) {
  AckFault fault = AckFault::with_status(status);
  if (!ack_faults_.empty()) {
    // A queued kStatus fault replaces the computed status with its own, while kDelay and
    // kCorruptCrc keep the computed one and spoil only its timing or its checksum. A dropped
    // acknowledgement returns early and is not counted in acks_sent_.
    fault = ack_faults_.front();
    ack_faults_.pop_front();
  }
  switch (fault.kind) {
    case AckFault::kDrop:
      return;
    case AckFault::kStatus:
      line_.push(encode_response(fault.status));
      break;
    case AckFault::kDelay:
      line_.push(encode_response(status), fault.delay);
      break;
    case AckFault::kCorruptCrc:
      line_.push(encode_response(status, true));
      break;
  }
  ++acks_sent_;
}

void SimDevice::send_packet(std::uint8_t packet_type, int protocol_type, int command, ByteView payload,
                            const PacketFaults& faults, double delay) {
  // The lock covers both the push and the step of seq_, so packets enter the line in number order.
  // One counter serves all packet types and wraps from 15 to 0.
  std::lock_guard<std::recursive_mutex> l(mu_);
  line_.push(encode_packet(packet_type, protocol_type, seq_, static_cast<std::uint8_t>(command), payload, faults),
             delay);
  seq_ = (seq_ + 1) % 16;
}

// The protocol number holds the type in bits 8 to 11 and the command in the low byte: 0x0312 goes
// out as type 3, command 0x12.
void SimDevice::send_data(int protocol, ByteView payload, const PacketFaults& faults) {
  send_packet(UART_PACKET_TYPE_DATA, (protocol >> 8) & 0x0F, protocol & 0xFF, payload, faults);
}

void SimDevice::send_fundamental(int command, ByteView payload, const PacketFaults& faults) {
  send_packet(UART_PACKET_TYPE_DATA, LINKWIRE_TYPE_FUNDAMENTAL, command, payload, faults);
}

void SimDevice::send_iso(int protocol, ByteView payload, const PacketFaults& faults) {
  send_packet(UART_PACKET_TYPE_ISO, (protocol >> 8) & 0x0F, protocol & 0xFF, payload, faults);
}

// This goes straight to the line: it uses up no queued fault and does not count in acks_sent_.
void SimDevice::send_response(int status, bool bad_crc8, double delay) {
  line_.push(encode_response(status, bad_crc8), delay);
}

void SimDevice::send_console(std::string_view text) { line_.push(as_bytes(text)); }

void SimDevice::send_raw(ByteView bytes, double delay) { line_.push(bytes, delay); }

void SimDevice::send_payload(int protocol, ByteView payload) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  if (transparent_) {
    line_.push(payload);
    return;
  }
  // The floor of 1 keeps the loop moving if tx_max_ is 0. With a tx_max_ of 1000, 2500 bytes go as
  // 1000, 1000 and 500; an empty payload sends no packet in framed mode.
  const std::size_t chunk = std::max<std::size_t>(tx_max_, 1);
  for (std::size_t off = 0; off < payload.size(); off += chunk)
    send_data(protocol, payload.subspan(off, std::min(chunk, payload.size() - off)));
}

}  // namespace vrdl::devsim

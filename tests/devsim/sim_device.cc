#include "devsim/sim_device.h"

#include "linkwire/linkwire_defs.h"

namespace vrdl::devsim {

SimDevice::SimDevice(FakeTransport& transport) : transport_(transport) {
  transport_.set_on_host_write([this](ByteView bytes) { on_host_bytes(bytes); });
}

SimDevice::~SimDevice() { transport_.set_on_host_write(nullptr); }

void SimDevice::on_fundamental(int command, Handler handler) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  fundamental_handlers_[command] = std::move(handler);
}

void SimDevice::on_protocol(int protocol_type, Handler handler) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  protocol_handlers_[protocol_type] = std::move(handler);
}

void SimDevice::after_ack(std::function<void()> action) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  after_ack_.push_back(std::move(action));
}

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
  transparent_ = on;
}

bool SimDevice::transparent() const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return transparent_;
}

void SimDevice::set_inquiry_status(int status) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  inquiry_status_ = status;
}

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

void SimDevice::on_host_bytes(ByteView bytes) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  if (transparent_) {
    if (recording_) raw_.insert(raw_.end(), bytes.begin(), bytes.end());
    return;
  }
  std::vector<Frame> done;
  parser_.feed(bytes, done);
  for (auto& f : done) {
    if (!f.payload.empty() && damage_payloads_ > 0) {
      --damage_payloads_;
      f.payload[0] ^= 0xFF;
      f.payload_ok = false;
    }
    if (recording_) frames_.push_back(f);
    handle(f);
  }
}

void SimDevice::handle(const Frame& frame) {
  if (frame.head.packet_type == UART_PACKET_TYPE_RSP) {
    if (recording_) host_responses_.push_back(frame.head.predefine_command);
    return;
  }
  if (frame.head.packet_type != UART_PACKET_TYPE_DATA) return;  // isochronous: never acknowledged

  std::optional<int> status;
  if (!frame.payload_ok) {
    status = LINKWIRE_DATA_CHECK_FAIL;
  } else if (frame.protocol() == LINKWIRE_TYPE_FUNDAMENTAL) {
    auto it = fundamental_handlers_.find(frame.command());
    status = it != fundamental_handlers_.end() ? it->second(frame) : default_fundamental(frame);
  } else {
    auto it = protocol_handlers_.find(frame.protocol());
    status = it != protocol_handlers_.end() ? it->second(frame) : std::optional<int>(LINKWIRE_OK);
  }
  if (status) acknowledge(*status);
  auto actions = std::move(after_ack_);
  after_ack_.clear();
  for (auto& a : actions) a();
}

std::optional<int> SimDevice::default_fundamental(const Frame& frame) {
  switch (frame.command()) {
    case UART_INQUIRY_STATUS:
      return inquiry_status_;
    case USP_TRANSPARENT_SWITCH: {
      const bool on = frame.payload.size() >= 4 && get_le32(frame.payload.data()) != 0;
      // The switch takes effect once the acknowledgement is on its way.
      after_ack_.push_back([this, on] { transparent_ = on; });
      return LINKWIRE_OK;
    }
    case UART_CONNECT:
    case UART_DISCONNECT:
    case UART_REBOOT:
    case UART_OPEN_PROTOCOL:
    case UART_SET_BAUDRATE:
    case UART_SET_PAYLOAD_SIZE:
      return LINKWIRE_OK;
    default:
      return LINKWIRE_NOT_SUPPORT_CMD;
  }
}

void SimDevice::acknowledge(int status) {
  AckFault fault = AckFault::with_status(status);
  if (!ack_faults_.empty()) {
    fault = ack_faults_.front();
    ack_faults_.pop_front();
  }
  switch (fault.kind) {
    case AckFault::kDrop:
      return;
    case AckFault::kStatus:
      transport_.push(encode_response(fault.status));
      break;
    case AckFault::kDelay:
      transport_.push(encode_response(status), fault.delay);
      break;
    case AckFault::kCorruptCrc:
      transport_.push(encode_response(status, true));
      break;
  }
  ++acks_sent_;
}

void SimDevice::send_packet(std::uint8_t packet_type, int protocol_type, int command, ByteView payload,
                            const PacketFaults& faults, double delay) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  transport_.push(encode_packet(packet_type, protocol_type, seq_, static_cast<std::uint8_t>(command), payload, faults),
                  delay);
  seq_ = (seq_ + 1) % 16;
}

void SimDevice::send_data(int protocol, ByteView payload, const PacketFaults& faults) {
  send_packet(UART_PACKET_TYPE_DATA, (protocol >> 8) & 0x0F, protocol & 0xFF, payload, faults);
}

void SimDevice::send_fundamental(int command, ByteView payload, const PacketFaults& faults) {
  send_packet(UART_PACKET_TYPE_DATA, LINKWIRE_TYPE_FUNDAMENTAL, command, payload, faults);
}

void SimDevice::send_iso(int protocol, ByteView payload, const PacketFaults& faults) {
  send_packet(UART_PACKET_TYPE_ISO, (protocol >> 8) & 0x0F, protocol & 0xFF, payload, faults);
}

void SimDevice::send_response(int status, bool bad_crc8, double delay) {
  transport_.push(encode_response(status, bad_crc8), delay);
}

void SimDevice::send_console(std::string_view text) { transport_.push(as_bytes(text)); }

void SimDevice::send_raw(ByteView bytes, double delay) { transport_.push(bytes, delay); }

}  // namespace vrdl::devsim

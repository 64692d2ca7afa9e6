// SimDevice's own link behaviour: the connect magic and both handshakes, the
// settings the host sends ('o', 'b', 'p', 't', 'i', 'R', 'd'), and reset.
#include <fmt/format.h>

#include "devsim/sim_device.h"

namespace vrdl::devsim {

namespace {
// A second magic this soon after one that started a handshake is the same
// flood, not a host that gave up on the handshake.
constexpr auto kMagicHoldOff = std::chrono::milliseconds(100);
// Smallest size 'p' accepts in either direction: 16 passes, 15 is answered with LINKWIRE_RX_ERR.
constexpr std::size_t kMinPayload = 16;
}  // namespace

LINKWIRE_INFO_T default_device_info(std::uint8_t major_version, std::uint8_t minor_version) {
  LINKWIRE_INFO_T info;
  info.major_version = major_version;
  info.minor_version = minor_version;
  info.idVendor = 0x1D6B;
  info.idProduct = 0x0F01;
  info.retry_count = 5;
  info.timeout = 1000;
  info.tx_max_payload = 1024;
  info.rx_max_payload = 1024;
  return info;
}

void SimDevice::trace(const std::string& line) {
  if (trace_hook_) trace_hook_(line);
}

// Both numbers compare as raw bytes, so minor 0x20 under major 0x01 is below and 0x21 is not;
// major 0 is below whatever the minor.
bool SimDevice::version_below_1_21() const {
  const auto& i = config_.info;
  return i.major_version < 0x01 || (i.major_version == 0x01 && i.minor_version < 0x21);
}

bool SimDevice::connected() const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return connected_;
}

bool SimDevice::protocol_open(int protocol_type) const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return open_protocols_.count(protocol_type) > 0;
}

bool SimDevice::listening_for_magic() const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return listening_ && !reboot_at_;
}

// Turns false as soon as the delay has passed, but the reset itself waits for reboot_due_locked().
// Until that runs, `reboot_at_` stays set and listening_for_magic() is false too.
bool SimDevice::rebooting() const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return reboot_at_ && steady::now() < *reboot_at_;
}

long long SimDevice::baudrate() const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return baudrate_;
}

std::size_t SimDevice::tx_payload_max() const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return tx_max_;
}

std::size_t SimDevice::rx_payload_max() const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return rx_max_;
}

int SimDevice::resets() const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return resets_;
}

void SimDevice::reset() {
  std::lock_guard<std::recursive_mutex> l(mu_);
  reset_locked();
  trace("reset");
  // Runs with `mu_` held; the mutex is recursive, so the hook may call the locking accessors from
  // this thread.
  if (reset_hook_) reset_hook_();
}

void SimDevice::tick() {
  std::lock_guard<std::recursive_mutex> l(mu_);
  reboot_due_locked();
}

// The caller holds `mu_`. Does not touch `resets_`, which counts completed reboots and not direct
// reset() calls.
void SimDevice::reset_locked() {
  await_ = Await::kNone;
  device_initiated_ = false;
  listening_ = true;
  magic_run_ = 0;
  last_magic_.reset();
  connected_ = false;
  open_protocols_.clear();
  baudrate_ = LINKWIRE_DEFAULT_BAUDRATE;
  // The line keeps its own idea of the device's rate, so it must be told along with `baudrate_`.
  line_.set_device_baudrate(baudrate_);
  tx_max_ = config_.info.tx_max_payload;
  rx_max_ = config_.info.rx_max_payload;
  transparent_ = config_.transparent_at_reset;
  parser_.reset();
  splitter_.reset();
  reboot_at_.reset();
  // Drops actions still queued behind an acknowledgement, which would otherwise change the freshly
  // reset device.
  after_ack_.clear();
}

// Returns true just when it carried out the reset. reset_locked() clears `reboot_at_`, so one
// reboot command resets the device once however often this is polled.
bool SimDevice::reboot_due_locked() {
  if (!reboot_at_ || steady::now() < *reboot_at_) return false;
  ++resets_;
  reset_locked();
  trace("reset after reboot");
  if (reset_hook_) reset_hook_();
  return true;
}

// Looks for 16 'c' bytes in a row. The run is kept in `magic_run_` between calls, so 10 bytes in
// one write and 6 in the next complete it; a different byte starts the count again.
void SimDevice::watch_magic(ByteView bytes) {
  if (!listening_) return;
  for (std::uint8_t b : bytes) {
    if (b != 'c') {
      magic_run_ = 0;
      continue;
    }
    if (++magic_run_ < 16) continue;
    magic_run_ = 0;
    const auto now = steady::now();
    // A burst of 32 'c' bytes thus starts one handshake, not two. An ignored run leaves
    // `last_magic_` alone, so the hold-off is measured from the run that was acted on. With no
    // handshake pending, a new run counts at once.
    if (last_magic_ && now - *last_magic_ < kMagicHoldOff && await_ != Await::kNone) continue;
    last_magic_ = now;
    start_device_connect();
  }
}

void SimDevice::start_device_connect() {
  trace("connect magic");
  // Read again in the kInfo step of on_host_response(), where it decides whether the device goes
  // on to ask for download mode.
  device_initiated_ = true;
  await_ = Await::kDeviceConnect;
  connected_ = false;
  open_protocols_.clear();
  for (int i = 0; i < config_.connect_repeats; ++i) send_fundamental(UART_CONNECT);
}

void SimDevice::send_info() { send_fundamental(UART_REPORT_PROTOCOL_INFO, config_.info.encode()); }

void SimDevice::link_up() {
  await_ = Await::kNone;
  connected_ = true;
  // From here 'c' bytes in ordinary traffic cannot start a handshake; reset_locked() turns
  // listening on again.
  listening_ = false;
  trace(fmt::format("link up{}", open_protocols_.count(LINKWIRE_TYPE_VRDL) ? ", download mode open" : ""));
}

// Advances the handshake by one step per host response, with `await_` naming what the response
// answers. After the magic the steps are kDeviceConnect, kInfo, kOpen; after a host connect they
// are kHostConnect, kInfo. Both paths end in link_up(), and a response nobody waits for is
// ignored.
void SimDevice::on_host_response(int status) {
  switch (await_) {
    case Await::kNone:
      return;
    case Await::kDeviceConnect:
      // The host took the connect; the device confirms and reports itself.
      if (status != LINKWIRE_OK) {
        await_ = Await::kNone;
        return;
      }
      send_response(LINKWIRE_OK);
      send_info();
      await_ = Await::kInfo;
      return;
    case Await::kHostConnect:
      if (status != LINKWIRE_OK) {
        await_ = Await::kNone;
        return;
      }
      send_info();
      await_ = Await::kInfo;
      return;
    case Await::kInfo:
      if (device_initiated_) {
        Bytes payload;
        append_le32(payload, LINKWIRE_TYPE_VRDL);
        send_fundamental(UART_OPEN_PROTOCOL, payload);
        await_ = Await::kOpen;
        return;
      }
      // Devices before 1.21 know no open command: download mode opens with
      // the connect.
      if (version_below_1_21() && config_.protocols.count(LINKWIRE_TYPE_VRDL)) open_protocols_.insert(LINKWIRE_TYPE_VRDL);
      link_up();
      return;
    case Await::kOpen:
      // A refusal still brings the link up, only with download mode closed.
      if (status == LINKWIRE_OK) open_protocols_.insert(LINKWIRE_TYPE_VRDL);
      link_up();
      return;
  }
}

// Returns the status to acknowledge the command with. Changes that must not affect that
// acknowledgement are queued in `after_ack_`; the others are made here directly.
std::optional<int> SimDevice::default_fundamental(const Frame& frame) {
  const Bytes& p = frame.payload;
  switch (frame.command()) {
    case UART_INQUIRY_STATUS:
      return inquiry_status_;

    case USP_TRANSPARENT_SWITCH: {
      if (p.size() != 4) return LINKWIRE_RX_ERR;
      const bool on = get_le32(p.data()) != 0;
      // The switch takes effect once the acknowledgement is on its way.
      after_ack_.push_back([this, on] {
        set_transparent(on);
        trace(on ? "transparent on" : "transparent off");
      });
      return LINKWIRE_OK;
    }

    case UART_CONNECT:
      trace("host connect");
      device_initiated_ = false;
      // The acknowledgement goes out first; the device information follows when the host responds
      // with LINKWIRE_OK, and the link counts as connected only after the response to that.
      await_ = Await::kHostConnect;
      connected_ = false;
      open_protocols_.clear();
      return LINKWIRE_OK;

    case UART_DISCONNECT:
      after_ack_.push_back([this] {
        await_ = Await::kNone;
        connected_ = false;
        open_protocols_.clear();
        trace("disconnect");
        // Called last, so a hook that queries the device already finds the link down and its
        // protocols closed.
        if (disconnect_hook_) disconnect_hook_();
      });
      return LINKWIRE_OK;

    case UART_REBOOT: {
      if (p.size() != 4) return LINKWIRE_RX_ERR;
      const std::uint32_t ms = get_le32(p.data());
      after_ack_.push_back([this, ms] {
        // The delay counts from when this action runs, not from the command's arrival. With a
        // `time_scale` of 0.05, 1000 ms becomes 50 ms, while the trace shows the unscaled figure.
        const auto delay = std::chrono::duration<double, std::milli>(ms * config_.time_scale);
        reboot_at_ = steady::now() + std::chrono::duration_cast<steady::duration>(delay);
        connected_ = false;
        open_protocols_.clear();
        await_ = Await::kNone;
        trace(fmt::format("reboot in {} ms", ms));
      });
      return LINKWIRE_OK;
    }

    case UART_OPEN_PROTOCOL: {
      if (version_below_1_21()) return LINKWIRE_NOT_SUPPORT_CMD;
      if (p.empty()) return LINKWIRE_RX_ERR;
      // The type is taken from the first payload byte, the low one of a little-endian word: 08 00
      // 00 00 gives 8.
      const int type = p[0];
      if (!config_.protocols.count(type)) return LINKWIRE_NOT_SUPPORT_PROTOCOL;
      open_protocols_.insert(type);
      trace(fmt::format("protocol {} open", type));
      return LINKWIRE_OK;
    }

    case UART_SET_BAUDRATE: {
      if (p.size() != 4) return LINKWIRE_RX_ERR;
      const long long rate = get_le32(p.data());
      if (rate == 0) return LINKWIRE_NOT_SUPPORT_BAUDRATE;
      // The acknowledgement leaves at the old rate; the device switches after.
      after_ack_.push_back([this, rate] {
        baudrate_ = rate;
        line_.set_device_baudrate(rate);
        trace(fmt::format("baudrate {}", rate));
      });
      return LINKWIRE_OK;
    }

    case UART_SET_PAYLOAD_SIZE: {
      if (p.size() != 4) return LINKWIRE_RX_ERR;
      const std::size_t tx = get_le16(p.data());
      const std::size_t rx = get_le16(p.data() + 2);
      // Both sizes are checked before either is stored, so a refused request leaves the old pair
      // in force. Payload 00 10 00 08 reads as tx 4096, rx 2048.
      if (tx > config_.max_payload || rx > config_.max_payload) return LINKWIRE_PAYLOAD_TOOLARGE;
      if (tx < kMinPayload || rx < kMinPayload) return LINKWIRE_RX_ERR;
      tx_max_ = tx;
      rx_max_ = rx;
      trace(fmt::format("payload tx {} rx {}", tx, rx));
      return LINKWIRE_OK;
    }

    default:
      return LINKWIRE_NOT_SUPPORT_CMD;
  }
}

}  // namespace vrdl::devsim

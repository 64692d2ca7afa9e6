// SimDevice: the simulated device's link layer, attached to a DeviceLine (the
// in-process FakeTransport, or a pseudo-terminal / socket for vrdl-devsim).
// It parses the host's frames, checks both CRCs, acknowledges data packets
// (a damaged payload with LINKWIRE_DATA_CHECK_FAIL, an unknown fundamental
// command with LINKWIRE_NOT_SUPPORT_CMD, everything else through a handler)
// and sends packets, responses, console text and isochronous packets of its
// own. Faults: damaged acknowledgements, dropped or delayed ones, host
// payloads damaged on arrival, damaged or too-long packets sent by the device.
//
// The device's own link behaviour (the defaults of the fundamental commands):
//   - Connect magic: after a reset (power-on, or a reboot once its delay has
//     passed) the device listens for "cccccccccccccccc". It then sends its
//     connect command (config.connect_repeats times), answers the host's
//     response with a response of its own and its protocol information
//     ('r', LINKWIRE_INFO_T), and once the host answered that, opens
//     download mode with 'o' (LINKWIRE_TYPE_VRDL). The host's answer to 'o'
//     decides whether the protocol is open.
//   - Host connect 'c': acknowledged; after the host's response the device
//     sends its information; after the host answered that the link is up. A
//     device below version 1.21 opens download mode on its own here and
//     refuses the host's 'o' (it knows no such command).
//   - 'o' opens a protocol of config.protocols; 'b' switches the device's
//     rate after its acknowledgement is queued; 'p' sets its payload maxima
//     (it then sends at most tx and takes at most rx bytes per packet); 't'
//     switches transparent mode after the acknowledgement; 'i' answers the
//     inquiry status; 'R' acknowledges, then the device is silent for the
//     delay and comes back reset; 'd' ends the link.
//   - Transparent mode: the host's raw bytes go to the raw hook; framed
//     fundamental commands and responses among them are still recognised,
//     so a framed 't' 0 switches back.
//
// Layers above (download-mode commands, storage) hook in through
// on_protocol / on_raw, send with after_ack and send_payload, and hear of
// resets through on_reset. on_fundamental replaces a default entirely.
//
// The line must outlive the device. The device runs in the thread that
// delivers the host's bytes (the host's own write, for FakeTransport); its
// send and inspection calls may come from any thread. Handlers run with the
// device's lock held and may call the device's own operations.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "devsim/device_line.h"
#include "devsim/fake_transport.h"
#include "devsim/frame_parser.h"
#include "devsim/transparent_splitter.h"
#include "devsim/wire.h"
#include "linkwire/linkwire_defs.h"

namespace vrdl::devsim {

// One acknowledgement fault, used up by one acknowledgement.
struct AckFault {
  enum Kind { kStatus, kDrop, kDelay, kCorruptCrc } kind = kStatus;
  int status = 0;      // kStatus: the status sent instead
  double delay = 0;    // kDelay: seconds (real time) before the ack is readable

  static AckFault with_status(int s) { return {kStatus, s, 0}; }
  static AckFault drop() { return {kDrop, 0, 0}; }
  static AckFault delayed(double seconds) { return {kDelay, 0, seconds}; }
  static AckFault corrupt_crc() { return {kCorruptCrc, 0, 0}; }
};

// The protocol information a device reports: version major.minor (hex
// digits read as decimal ones: 0x01, 0x21 is 1.21), retry count 5, time-out
// 1000 ms, 1024-byte payloads both ways.
LINKWIRE_INFO_T default_device_info(std::uint8_t major_version = 0x01, std::uint8_t minor_version = 0x21);

struct DeviceConfig {
  LINKWIRE_INFO_T info = default_device_info();
  // Protocol types the device can open (download mode).
  std::set<int> protocols{LINKWIRE_TYPE_VRDL};
  // Connect commands sent on the magic. The host takes one repetition (a
  // third would be read as the next command), so 1 or 2.
  int connect_repeats = 2;
  // The largest payload size 'p' accepts.
  std::size_t max_payload = 4096;
  // Strict: data packets of a protocol that is not open are refused with
  // LINKWIRE_NOT_EXPECT_PROTOCOL, and packets longer than the device's
  // receive maximum with LINKWIRE_PAYLOAD_TOOLARGE, as a real device would.
  // Off, tests may send what they like.
  bool strict = false;
  // Transparent mode after a reset (a device behind USB).
  bool transparent_at_reset = false;
  // Reboot delays are multiplied by this (real time). The in-process
  // default 0 reboots at once, so tests that send 'R' among other commands
  // are not held up; a device that stays silent for its delay sets 1.
  double time_scale = 0;
};

class SimDevice {
 public:
  // How the device acknowledges one host data packet: the status, or none to
  // send no acknowledgement.
  using Handler = std::function<std::optional<int>(const Frame&)>;

  explicit SimDevice(DeviceLine& line, DeviceConfig config = {});
  ~SimDevice();
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  // --- behaviour ---------------------------------------------------------------
  // Handler of fundamental command `command` (replaces the default).
  void on_fundamental(int command, Handler handler);
  // Handler of the data packets of protocol type `protocol_type`.
  void on_protocol(int protocol_type, Handler handler);
  // Receives the host's raw bytes in transparent mode (they are recorded in
  // raw() as well).
  void on_raw(std::function<void(ByteView)> hook);
  // Runs after every reset (power-on, reboot), with the link state already
  // reset: layers above drop what they held.
  void on_reset(std::function<void()> hook);
  // Runs after the device acknowledged the host's disconnect.
  void on_disconnect(std::function<void()> hook);
  // Receives one line per link event ("connect magic", "baudrate 921600").
  void set_trace(std::function<void(std::string_view)> hook);
  // Runs `action` right after the next acknowledgement has been queued (the
  // one being prepared, when called from a handler), so that what it sends
  // follows the ack on the wire.
  void after_ack(std::function<void()> action);
  // The next `count` acknowledgements suffer `fault`.
  void queue_ack_fault(AckFault fault, std::size_t count = 1);
  // The next `count` host packets with a payload arrive with one payload byte
  // flipped, so their CRC-16 check fails.
  void damage_next_payloads(std::size_t count = 1);
  // In transparent mode host bytes are taken raw (framed fundamental
  // commands and responses excepted).
  void set_transparent(bool on);
  bool transparent() const;
  // Status answered to the host's inquiry 'i' (LINKWIRE_OK or LINKWIRE_BUSY).
  void set_inquiry_status(int status);
  // Off: received frames and raw bytes are not kept (long benchmark runs).
  void set_recording(bool on);

  // --- life cycle --------------------------------------------------------------------
  // A reset now: link down, rate 115200, maxima from the information,
  // protocols closed, transparent as configured, listening for the magic.
  void reset();
  // Completes a reboot whose delay has passed. Host bytes do this on their
  // own; a line driver calls it when the line is quiet.
  void tick();
  // The line went quiet: bytes held back in transparent mode are raw.
  void line_idle();

  // --- state ---------------------------------------------------------------------------
  bool connected() const;            // the link is up
  bool protocol_open(int protocol_type) const;
  bool listening_for_magic() const;  // since a reset, until a connect
  bool rebooting() const;            // acknowledged 'R', delay not over
  long long baudrate() const;        // the device's rate
  std::size_t tx_payload_max() const;  // largest payload the device sends
  std::size_t rx_payload_max() const;  // largest payload it takes
  int resets() const;                // completed reboots
  std::uint64_t host_bytes() const;  // bytes the host sent, kept or not
  const DeviceConfig& config() const { return config_; }

  // --- what the host sent ----------------------------------------------------------
  std::vector<Frame> frames() const;        // every frame, responses included
  std::vector<Frame> data_frames() const;   // frames of type DATA only
  std::vector<int> host_responses() const;  // status bytes of the host's responses
  Bytes raw() const;                        // bytes taken in transparent mode
  Bytes stray() const;                      // bytes outside frames
  std::size_t acks_sent() const;

  // --- what the device sends -------------------------------------------------------------
  // Any packet; the device's own sequence number advances per packet.
  void send_packet(std::uint8_t packet_type, int protocol_type, int command, ByteView payload,
                   const PacketFaults& faults = {}, double delay = 0);
  // A data packet of protocol word `protocol` (type in bits 8..15, command in 0..7).
  void send_data(int protocol, ByteView payload, const PacketFaults& faults = {});
  void send_fundamental(int command, ByteView payload = {}, const PacketFaults& faults = {});
  void send_iso(int protocol, ByteView payload, const PacketFaults& faults = {});
  void send_response(int status, bool bad_crc8 = false, double delay = 0);
  void send_console(std::string_view text);
  void send_raw(ByteView bytes, double delay = 0);
  // A payload of any length as the device transfers it: data packets of at
  // most tx_payload_max() bytes (all full but the last), or raw in
  // transparent mode. An empty payload sends nothing.
  void send_payload(int protocol, ByteView payload);

 private:
  using steady = std::chrono::steady_clock;
  // What the device waits for from the host in a handshake.
  enum class Await { kNone, kDeviceConnect, kHostConnect, kInfo, kOpen };

  void on_host_bytes(ByteView bytes);
  void deliver_raw(ByteView bytes);
  void handle(const Frame& frame);
  void on_host_response(int status);
  std::optional<int> default_fundamental(const Frame& frame);
  std::optional<int> refuse_packet(const Frame& frame) const;
  void acknowledge(int status);
  void watch_magic(ByteView bytes);
  void start_device_connect();
  void send_info();
  void link_up();
  void reset_locked();
  bool reboot_due_locked();
  void trace(const std::string& line);
  bool version_below_1_21() const;

  DeviceLine& line_;
  const DeviceConfig config_;
  mutable std::recursive_mutex mu_;
  FrameParser parser_;
  TransparentSplitter splitter_;
  std::vector<Frame> frames_;
  std::vector<int> host_responses_;
  Bytes raw_;
  std::map<int, Handler> fundamental_handlers_;
  std::map<int, Handler> protocol_handlers_;
  std::function<void(ByteView)> raw_hook_;
  std::function<void()> reset_hook_;
  std::function<void()> disconnect_hook_;
  std::function<void(std::string_view)> trace_hook_;
  std::vector<std::function<void()>> after_ack_;
  std::deque<AckFault> ack_faults_;
  std::size_t damage_payloads_ = 0;
  bool transparent_ = false;
  bool recording_ = true;
  int inquiry_status_ = 0;
  int seq_ = 0;
  std::size_t acks_sent_ = 0;

  // Link state.
  Await await_ = Await::kNone;
  bool device_initiated_ = false;  // the handshake under way began with the magic
  bool listening_ = true;
  std::size_t magic_run_ = 0;  // consecutive 'c' bytes seen
  std::optional<steady::time_point> last_magic_;  // the magic that began a handshake
  bool connected_ = false;
  std::set<int> open_protocols_;
  long long baudrate_ = LINKWIRE_DEFAULT_BAUDRATE;
  std::size_t tx_max_ = 0;
  std::size_t rx_max_ = 0;
  std::optional<steady::time_point> reboot_at_;
  int resets_ = 0;
  std::uint64_t host_bytes_ = 0;
};

}  // namespace vrdl::devsim

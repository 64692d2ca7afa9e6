// SimDevice: the simulated device's link layer, attached to a FakeTransport.
// It parses the host's frames, checks both CRCs, acknowledges data packets
// (a damaged payload with LINKWIRE_DATA_CHECK_FAIL, an unknown fundamental
// command with LINKWIRE_NOT_SUPPORT_CMD, everything else through a handler,
// LINKWIRE_OK by default) and sends packets, responses, console text and
// isochronous packets of its own. Faults: damaged acknowledgements, dropped
// or delayed ones, host payloads damaged on arrival, damaged or too-long
// packets sent by the device.
//
// Layers above (handshakes, download-mode commands, storage) hook in through
// on_fundamental / on_protocol and after_ack, and read what arrived.
//
// The transport must outlive the device. The device runs in the host's
// thread (inside the host's write); its send and inspection calls may come
// from any thread. Handlers run with the device's lock held and may call the
// device's own operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "devsim/fake_transport.h"
#include "devsim/frame_parser.h"
#include "devsim/wire.h"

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

class SimDevice {
 public:
  // How the device acknowledges one host data packet: the status, or none to
  // send no acknowledgement.
  using Handler = std::function<std::optional<int>(const Frame&)>;

  explicit SimDevice(FakeTransport& transport);
  ~SimDevice();
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  // --- behaviour ---------------------------------------------------------------
  // Handler of fundamental command `command` (replaces the default).
  void on_fundamental(int command, Handler handler);
  // Handler of the data packets of protocol type `protocol_type`.
  void on_protocol(int protocol_type, Handler handler);
  // Runs `action` right after the next acknowledgement has been queued (the
  // one being prepared, when called from a handler), so that what it sends
  // follows the ack on the wire.
  void after_ack(std::function<void()> action);
  // The next `count` acknowledgements suffer `fault`.
  void queue_ack_fault(AckFault fault, std::size_t count = 1);
  // The next `count` host packets with a payload arrive with one payload byte
  // flipped, so their CRC-16 check fails.
  void damage_next_payloads(std::size_t count = 1);
  // In transparent mode host bytes are taken raw, not parsed.
  void set_transparent(bool on);
  bool transparent() const;
  // Status answered to the host's inquiry 'i' (LINKWIRE_OK or LINKWIRE_BUSY).
  void set_inquiry_status(int status);
  // Off: received frames and raw bytes are not kept (long benchmark runs).
  void set_recording(bool on);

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

 private:
  void on_host_bytes(ByteView bytes);
  void handle(const Frame& frame);
  std::optional<int> default_fundamental(const Frame& frame);
  void acknowledge(int status);

  FakeTransport& transport_;
  mutable std::recursive_mutex mu_;
  FrameParser parser_;
  std::vector<Frame> frames_;
  std::vector<int> host_responses_;
  Bytes raw_;
  std::map<int, Handler> fundamental_handlers_;
  std::map<int, Handler> protocol_handlers_;
  std::vector<std::function<void()>> after_ack_;
  std::deque<AckFault> ack_faults_;
  std::size_t damage_payloads_ = 0;
  bool transparent_ = false;
  bool recording_ = true;
  int inquiry_status_ = 0;
  int seq_ = 0;
  std::size_t acks_sent_ = 0;
};

}  // namespace vrdl::devsim

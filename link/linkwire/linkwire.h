// Linkwire: the packet link with one device over one transport. It holds the
// link's whole state (bound transport operations, math object for the CRCs,
// payload maxima, retry count, sequence number, console buffer, command and
// settings tables) and frames, sends, receives and checks packets.
//
// Contract: the Logger and the registered transport are kept by reference and
// must outlive the link (or be replaced first); the link owns its Numassist.
// Every operation runs in the caller's thread, one at a time. The one other
// thread is the optional connect-magic thread (start_sub_thread); whole
// packets and magics are written under one write lock so that they never
// interleave. The thread is stopped and joined by the destructor.
// Errors of the transport and of the math object pass to the caller.
//
// Cmdlane_Protocol derives from this class; the handlers, the link settings
// and open_protocol are virtual so that derived classes (and tests) can hook
// in. read, write, ioctl and loop_hint are per-object std::function members:
// replacing one changes what every operation of the object calls.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Checkmill/numassist.h"
#include "core/bytes.h"
#include "iface/transport.h"
#include "linkwire/linkwire_defs.h"
#include "linkwire/protocol_version.h"
#include "logger/logger.h"

namespace vrdl {

// (status, head) of a head search. With LINKWIRE_RX_ERR the head is the one
// that was refused; after a plain time-out it is all zero.
struct HeadResult {
  int status = LINKWIRE_TIMEOUT;
  UART_PACKET_HEAD_T head;
};

// (status, payload) of a payload or command reception. data is none when no
// payload was read.
struct PayloadResult {
  int status = LINKWIRE_OK;
  std::optional<Bytes> data;
};

// (status, head, payload) of one received packet. head is none only when no
// head search ran (retry_count 0); after a failed search it is what the
// search returned. data is none when no payload was read.
struct PacketResult {
  int status = LINKWIRE_TIMEOUT;
  std::optional<UART_PACKET_HEAD_T> head;
  std::optional<Bytes> data;
};

class Linkwire {
 public:
  // A device command handler: takes the command's payload (none when the
  // command carried none), answers the device itself, returns true on success.
  using CommandHandler = std::function<bool(const std::optional<Bytes>& payload)>;
  // A link setting of a download script: one integer, true on success.
  using SettingOperation = std::function<bool(long long value)>;

  // The transport's default read time-out, used where no time-out is given.
  static constexpr double kDefaultReadTimeout = 1.0;

  explicit Linkwire(Logger& log);
  virtual ~Linkwire();
  Linkwire(const Linkwire&) = delete;
  Linkwire& operator=(const Linkwire&) = delete;

  // --- binding -------------------------------------------------------------
  // Binds read, write and ioctl to `transfer_device`, which must outlive the
  // link. A reliable transport also turns transparent mode on and sets
  // open_inquiry_interval to 0.2; an unreliable one changes neither.
  void interface_register(Transport& transfer_device);
  // Makes the math object once and loads the native library from `lib_path`
  // (folder or file). A second call does nothing. A loader failure reaches
  // the caller; the math object stays stored, so no second load is tried.
  void load_math_lib(const std::string& lib_path);
  // protocol_state becomes LINKWIRE_OK (ready) or LINKWIRE_BUSY.
  void set_protocol_ready(bool ready = true);
  // Marks the link not connected. Sends nothing.
  virtual void close();
  // Releases the link: close, then wait connect_wait + 0.01 s (clock seam).
  void release();

  // --- per-object operations (placeholders until interface_register) ------
  std::function<Bytes(std::size_t read_bytes, double timeout)> read;
  std::function<long long(ByteView write_str)> write;
  std::function<IoctlValue(const std::string& cmd_str, const IoctlArgs& para)> ioctl;
  // Status texts for the operator: prints the line and logs it at debug level.
  std::function<void(std::string_view str)> loop_hint;

  // --- reception -------------------------------------------------------------
  // Finds the next valid head among the received bytes; bytes outside packets
  // go to print_string. `packet_type_tuple` none: uart_packet_type. Status
  // LINKWIRE_OK, LINKWIRE_TIMEOUT, or LINKWIRE_RX_ERR when a head announced
  // more than uart_rx_payload_max_size and no valid head followed. The bytes
  // that follow a found head stay in the transport.
  HeadResult receive_packet_head(
      double timeout, const std::optional<std::vector<std::uint8_t>>& packet_type_tuple = std::nullopt);
  // Reads the CRC-16 and `payload_len` payload bytes after a head. Status
  // LINKWIRE_OK or LINKWIRE_DATA_CHECK_FAIL; data holds what arrived.
  PayloadResult receive_payload(std::size_t payload_len);
  // One fundamental command from the device. `command` 0: any. Status
  // LINKWIRE_OK, LINKWIRE_NOT_SUPPORT_CMD (another command or not a
  // fundamental command), or the head search's / payload check's status.
  PayloadResult receive_fundamental_cmd(int command, double timeout = 2);
  // The status byte of the device's next response, or LINKWIRE_ERR when none
  // came cleanly within `timeout` s. Queued responses are taken first.
  int receive_response(double timeout = 1);
  // Waits for device command `command` and runs its handler: the handler's
  // result, or false (the device is answered LINKWIRE_NOT_SUPPORT_CMD when
  // there is no handler, LINKWIRE_RX_ERR on anything but a time-out).
  bool receive_device_command(int command, double timeout = 2);

  // --- sending ---------------------------------------------------------------
  // Frames one packet of `packet_length` payload bytes (`data` holds exactly
  // that many, or is ignored when it is 0) and, for an acknowledged data
  // packet, waits for the response, transmitting the same bytes again on
  // LINKWIRE_DATA_CHECK_FAIL up to retry_count times in all. Returns the
  // response status, LINKWIRE_OK for unacknowledged packets, LINKWIRE_ERR
  // when no response came, LINKWIRE_DATA_CHECK_FAIL when all tries failed.
  int send_uart_data_packet(ByteView data, std::size_t packet_length, int protocol,
                            std::uint8_t packet_type = UART_PACKET_TYPE_DATA, bool need_ack = true);
  // Sends the first `send_length` bytes of `data` in chunks of at most
  // uart_tx_payload_max_size (raw in transparent mode). Returns the bytes of
  // the chunks that went through before the first failure.
  std::size_t write_linkwire_payload(ByteView data, std::size_t send_length, int protocol,
                                     std::uint8_t packet_type = UART_PACKET_TYPE_DATA);
  // Writes one response carrying `status`; returns the transport's count.
  long long send_response(int status);
  // Sends fundamental command `command` with an optional payload; returns the
  // status of send_uart_data_packet.
  int send_fundamental_cmd(int command, ByteView data = {});

  // --- link commands ---------------------------------------------------------
  // Handler of 'r': takes the device's LINKWIRE_INFO_T (payload maxima, retry
  // count, version), answers LINKWIRE_OK, returns true. Out-of-range values
  // are refused with a warning and the old ones kept. A command without a
  // payload is answered LINKWIRE_RX_ERR and gives false. A version byte with
  // a hex letter throws Error (kind "ValueError") after the sizes and retry
  // count are taken; the version stays, nothing is logged or answered.
  virtual bool device_report_info(const std::optional<Bytes>& payload);
  // Host-initiated connect, and the open of `protocol` when given. True when
  // the link is up (and the protocol open); usp_connection is set to that
  // result once the device acknowledged the connect command, and left as it
  // was when it did not.
  bool connect(std::optional<int> protocol = std::nullopt);
  // Waits up to `timeout` s for the device to open `protocol_type` unless it
  // is open already; returns its flag. Throws Error when it is not a key of
  // registerd_protocol.
  bool wait_protocol_open(int protocol_type, double timeout = 2);
  // Asks the device to reboot after `reboot_time` ms; closes the link and
  // returns true when the device acknowledged.
  virtual bool reboot(long long reboot_time);
  // Tells the device that the link ends; closes the link and returns true
  // when the device acknowledged, false (link unchanged) otherwise.
  bool disconnect();
  // Inquires until the device is not busy: the first status other than
  // LINKWIRE_BUSY, or -1 when more than `timeout` s passed while it was busy.
  int wait_device_not_busy(double timeout = 60);

  // --- device command handlers (uart_cmd_dict) -------------------------------
  // Each answers the device itself and returns true on success. A payload a
  // handler needs but lacks is answered with LINKWIRE_RX_ERR and gives false.
  virtual bool device_connect(const std::optional<Bytes>& payload);
  virtual bool device_disconnect(const std::optional<Bytes>& payload);
  virtual bool device_open_protocol(const std::optional<Bytes>& payload);
  virtual bool device_change_baudrate(const std::optional<Bytes>& payload);
  virtual bool device_inquiry(const std::optional<Bytes>& payload);

  // --- payload reading ---------------------------------------------------------
  // Receives one acknowledged data packet of a transfer, serving the device's
  // fundamental commands and passing over isochronous packets on the way;
  // a damaged data packet is answered LINKWIRE_DATA_CHECK_FAIL and received
  // again, at most retry_count times in all.
  PacketResult receive_uart_data_packet(double timeout);
  // Fills `payload` from its first byte with at most `receive_length` bytes
  // (capped at payload.size()) of the data packets of protocol word
  // `protocol` (type in bits 8..15), raw in transparent mode. Returns the
  // number of bytes stored; a failure shows as a smaller count.
  std::size_t read_linkwire_payload(MutableByteView payload, std::size_t receive_length, int protocol,
                                    double timeout);
  // Receives exactly one packet, unacknowledged: an isochronous one is read,
  // a response is queued for receive_response, anything else is passed over.
  PacketResult receive_uart_iso_data_packet(double timeout);
  // One isochronous packet of `protocol` into `payload`; the bytes stored,
  // 0 when the packet was another one or failed.
  std::size_t read_linkwire_1_iso_payload(MutableByteView payload, std::size_t receive_length, int protocol,
                                          double timeout);

  // --- connect handshake -------------------------------------------------------
  // Brings the link up: device-initiated (connect magic, then open) when
  // `connect_protocol` is none, else host-initiated connect(protocol). At
  // least one attempt; false when more than `connect_timeout` s passed
  // without success. True at once when the link is already up.
  bool open_device(double connect_timeout = 60, std::optional<int> connect_protocol = std::nullopt);
  // One device-initiated attempt: waits `timeout` s for the device's connect
  // command, then up to 2 s each for its information and open-protocol
  // commands. True when the link is up.
  bool open(double timeout);
  // Asks the device to open `protocol_type` (below version 1.21: nothing
  // sent, true only for LINKWIRE_TYPE_VRDL). True when it counts as open.
  virtual bool open_protocol(int protocol_type);

  // --- link settings -----------------------------------------------------------
  // Each tells the device first and changes the host side only after
  // LINKWIRE_OK; a refusal leaves both sides and gives false. On a reliable
  // transport rate and payload succeed without an exchange and a transparent
  // switch is refused. Values that cannot be encoded throw before sending.
  virtual bool change_baudrate(long long new_baudrate);
  virtual bool set_payload_size(long long device_tx_max_payload, long long device_rx_max_payload = 0);
  virtual bool transparent_switch(bool enable = true);
  // The device's state: LINKWIRE_OK, LINKWIRE_BUSY, LINKWIRE_ERR (no answer);
  // on a reliable transport LINKWIRE_OK or LINKWIRE_DISCONNECT.
  int inquiry_status();

  // --- console -----------------------------------------------------------------
  // Types `cmd_str` and a line feed on the device console until one read
  // holds the echo (true) or more than `timeout` s passed (false). True at
  // once in transparent mode.
  bool send_shell_cmd(ByteView cmd_str, double timeout = 3);
  // Types the tool-mode escape, `cmd_str` and a line feed until the device
  // answers a LINKWIRE_OK response (true) or more than `timeout` s passed
  // (false). True at once on a "BLUETOOTH" transport.
  bool tool_connect(ByteView cmd_str, double timeout = 3);
  // The seven bytes in front of a tool_connect command line.
  static const std::array<std::uint8_t, 7> kToolEscape;

  // --- connect-magic thread ------------------------------------------------------
  // The magic the handshake and the thread write, unframed.
  static constexpr std::string_view kConnectMagic = "cccccccccccccccc";
  // Starts the connect-magic thread, which sends nothing until resumed.
  // Throws Error when it was started before.
  void start_sub_thread();
  // Stops the thread and waits for it to end (the destructor does this). A
  // derived class whose replacement of `write` uses its own members calls it
  // in its destructor.
  void join_sub_thread();

  // --- state (public: the layers above read and change it) -------------------
  Logger& LOG;
  Transport* transfer_handle = nullptr;  // not owned
  std::unique_ptr<Numassist> numassist;
  bool transparent = false;
  double open_inquiry_interval = 0.02;
  Bytes print_string;  // the device's console text of the last head search
  std::size_t print_string_len = 0;
  int protocol_state = LINKWIRE_OK;
  bool usp_connection = false;
  int out_seq_number = 0;  // 0..15, of the next framed packet
  LinkwireVersion protocol_version{0x01, 0x21};
  std::size_t uart_tx_payload_max_size = 1024;
  std::size_t uart_rx_payload_max_size = 1024;
  std::atomic<double> connect_wait{0.025};  // also read by the connect-magic thread
  long long baudrate = LINKWIRE_DEFAULT_BAUDRATE;
  std::map<int, bool> registerd_protocol;
  std::deque<UART_PACKET_HEAD_T> respond_packet_list;
  int retry_count = 5;
  long long tx_retry_count = 0;
  long long rx_retry_count = 0;
  std::map<int, CommandHandler> uart_cmd_dict;
  UART_RESPONSE_PACKET_T uart_rsp_info;
  std::array<std::uint8_t, UART_PACKET_HEAD_LEN> packet_head_data{};
  std::vector<std::uint8_t> uart_packet_type;
  std::vector<std::uint8_t> respond_packet_type;
  std::deque<std::uint8_t> head_data_queue;
  std::map<std::string, SettingOperation> setting_cmd_Dict;
  // How the last read_linkwire_payload or write_linkwire_payload ended, so
  // that a command that failed can tell the link's failure from the device's
  // own answer. LINKWIRE_OK: every byte moved, or the device ended a read
  // with a short packet of its own. Otherwise what stopped it: on a read
  // LINKWIRE_TIMEOUT (nothing more within the time), LINKWIRE_DATA_CHECK_FAIL
  // (damaged on every try), LINKWIRE_RX_ERR (a head announcing more than the
  // link takes) or LINKWIRE_NOT_EXPECT_PROTOCOL (a packet of another
  // protocol); on a write the status of send_uart_data_packet (LINKWIRE_ERR:
  // no acknowledgement) or LINKWIRE_TX_ERR (the transport took only part of
  // a raw write).
  int payload_status = LINKWIRE_OK;
  // The last payload transfer passed over packet heads that failed their
  // CRC-8: what did not come in time came damaged.
  bool payload_damaged = false;
  // Heads passed over for a CRC-8 that does not match, since construction.
  std::size_t damaged_heads = 0;

 protected:
  // Control of the connect-magic thread; none waits for the thread. After a
  // stop the thread ends within one connect_wait and cannot send again.
  void pause_sub_thread_send();
  void resume_sub_thread_send();
  void stop_sub_thread();
  // The thread body: a magic per pass while sending is allowed.
  void run();
  // Writes `data` as one unit under the write lock (magic, console lines).
  long long write_whole(ByteView data);
  // A reliable transport is registered.
  bool transport_reliable() const;
  // Serialises whole packets and magics between the caller and the thread;
  // re-entrant, so a replaced `write` may itself frame through the link.
  std::recursive_mutex write_mu_;

  // The math object; throws Error when load_math_lib was not called.
  Numassist& math();
  // CRC-8 of the first five bytes of a head or response image.
  std::uint8_t head_crc(const UART_PACKET_HEAD_T::Image& image);

 private:
  // The two events of the connect-magic thread, guarded by events_mu_.
  std::mutex events_mu_;
  std::condition_variable events_cv_;
  bool sub_thread_running_ = true;
  bool tx_sub_thread_send_ = false;
  bool sub_thread_started_ = false;
  std::thread sub_thread_;
};

}  // namespace vrdl

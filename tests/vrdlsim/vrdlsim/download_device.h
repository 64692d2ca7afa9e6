// DownloadDevice: the download-mode layer of the simulated device. It works on
// link payloads only, with no framing of its own: command records in, the
// device's data and response records out. A link-level simulator carries it
// in both link modes:
//
//   Framed: hand the payload of every data packet of protocol type 8
//   (LINKWIRE_TYPE_VRDL) that the device's link accepts to feed(). For each
//   Reply it returns, in order, send `data` as payload packets of protocol
//   type 8 that are all full (the device's transmit payload size) but the
//   last, since the host ends a data phase at the first short packet; then
//   send `response`, when present, as one 4-byte payload packet.
//
//   Transparent: hand every byte the host writes to feed() as it comes, in
//   pieces of any size, and write each Reply's bytes() back unframed.
//
// feed() splits the host's bytes into 16-byte command records and the data
// phases that follow the write commands (memory write, storage write,
// storage ioctl); handle_command() and accept_data() are those two steps for
// a driver that splits itself. Reply::event tells the link-level simulator
// when the device ran code (call, switch) or ended the transaction (finish),
// where a real device would restart or drop its link.
//
// How the device answers:
//   - Reads (feature bitmap, device information, memory, storage, storage
//     information, chip id, result report) send data and no response. The
//     bitmap, the device information, the chip id and the report send their
//     own bytes, at most as many as the command asks; the memory, storage and
//     storage-information reads send exactly the asked length, or nothing
//     when the region or the information mode does not exist.
//   - Every other command ends with a response; a write's response follows
//     its whole data phase. A data phase longer than the device's receive
//     buffer (the device information's buffer_length, else 2048 bytes) is
//     taken in and dropped, and answered with VRDL_STATUS_ERROR.
//   - A command whose bit is clear in the feature bitmap, or an unknown code,
//     is answered VRDL_STATUS_COMMAND_NOT_SUPPORT (a read sends nothing).
//   - Storage partitions read 0xFF where never written or erased; memory
//     reads 0x00. Writes overwrite; erase works on single bytes and stops at
//     the partition's end (a length of 0xFFFFFFFF erases to the end).
//   - Storage ioctl modes: 0 enters and 1 leaves firmware-upgrade mode; 4
//     takes one 128-byte flash ID record; 64 checks a 16-byte request
//     (partition, start, length, CRC-32, each u32 little-endian) against the
//     zlib CRC-32 of its own storage and answers VRDL_STATUS_ERROR on a
//     mismatch. A wrong data length is VRDL_STATUS_ERROR, another mode
//     VRDL_STATUS_COMMAND_NOT_SUPPORT.
//
// Not thread-safe: one driver calls it, or the driver serialises its calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "cmdlane/cmdlane_defs.h"
#include "core/bytes.h"
#include "vrdlsim/device_info.h"
#include "vrdlsim/fault.h"
#include "vrdlsim/sparse_memory.h"

namespace vrdl::vrdlsim {

// Storage ioctl modes, storage-information modes and finish types as the
// device understands them.
inline constexpr std::uint16_t IOCTL_FW_UPGRADE_ENTER = 0;
inline constexpr std::uint16_t IOCTL_FW_UPGRADE_EXIT = 1;
inline constexpr std::uint16_t IOCTL_IDTABLE_UPDATE = 4;
inline constexpr std::uint16_t IOCTL_FW_CHECK = 64;
inline constexpr std::uint16_t INFO_READ_SYSDISK_SIZE = 128;
inline constexpr std::uint16_t INFO_READ_PACKAGE_ID = 129;
inline constexpr std::uint16_t INFO_READ_SOFTLOCK_ID = 130;
inline constexpr std::uint16_t FINISH_CONTINUE = 0;
inline constexpr std::uint16_t FINISH_REBOOT = 1;
inline constexpr std::uint16_t FINISH_SHUTDOWN = 2;
inline constexpr std::size_t FLASH_ID_RECORD_LEN = 128;
inline constexpr std::size_t FW_CHECK_REQUEST_LEN = 16;

// What the device does after a command, for the link-level simulator.
enum class Event { none, called, switched, finished };

// What the device sends back for one step, in this order: `data`, then
// `response`. `expect` > 0: the device now waits for that many more bytes of
// a host data phase.
struct Reply {
  Bytes data;
  std::optional<CMDLANE_RESPONSE_PACKET_T> response;
  std::size_t expect = 0;
  Event event = Event::none;

  // True when nothing goes out (data and response empty).
  bool silent() const { return data.empty() && !response; }
  // `data` then the 4 response bytes: the reply as a byte stream.
  Bytes bytes() const;
};

struct Config {
  Bytes feature_bitmap{0xFE, 0xFF};  // bits 1..15: every command
  DeviceInfo device_info;
  std::size_t device_info_length = DeviceInfo::kSize;  // bytes sent of the record
  Bytes chip_id{0x11, 0x22, 0x33, 0x44};
  Bytes report_data{0x00, 0x00, 0x00, 0x00};
  // Per information mode, the bytes of the answer; the device pads the asked
  // length with zeros (or cuts the bytes to it). A mode not here: no answer.
  std::map<std::uint16_t, Bytes> storage_info;
  // Partition number -> size in bytes (at most 4 GiB).
  std::map<std::uint16_t, std::uint64_t> partitions{{0, 4u << 20}};
  // Off: State::commands stays empty, so that a device serving long runs
  // (vrdl-devsim) keeps no record that grows with every command.
  bool record_commands = true;
};

// The lasting effects of commands, for tests to inspect.
struct State {
  struct Finish {
    std::uint16_t finish_type;
    std::uint32_t finish_para;
  };
  struct Ioctl {
    std::uint16_t mode;
    Bytes data;
    std::uint8_t status;  // what the device answered
  };
  std::vector<CMDLANE_CMD_PACKET_T> commands;  // every well-formed command received, in order (when recorded)
  std::size_t command_count = 0;               // well-formed commands received, recorded or not
  std::optional<std::uint16_t> init_para;      // storage initialised with this parameter
  std::optional<std::uint32_t> clock;          // storage clock frequency set
  std::vector<std::uint32_t> calls;            // addresses run with call
  std::vector<std::uint32_t> switches;         // addresses switched to
  std::vector<Finish> finishes;
  std::vector<Ioctl> ioctls;
  bool upgrade_mode = false;
  std::optional<Bytes> flash_id_record;  // the last flash ID record taken
};

class DownloadDevice {
 public:
  explicit DownloadDevice(Config config = {});

  // Host bytes in (a payload, or any piece of the transparent stream); the
  // replies that carry something to send, in order.
  std::vector<Reply> feed(ByteView host_bytes);
  // Forgets a partial command record and an unfinished data phase (the link
  // was reset or reconnected).
  void reset_stream();

  // One command record of exactly 16 bytes; another size gets a
  // VRDL_STATUS_ERROR response. Must not be called while expecting() > 0.
  Reply handle_command(ByteView command_packet);
  // Bytes of the awaited data phase, at most expecting(); more throws
  // std::invalid_argument. The reply carries the response once the phase is
  // complete.
  Reply accept_data(ByteView data);
  std::size_t expecting() const { return pending_ ? pending_->remaining : 0; }

  // Runs after each write data phase the device acted on (memory write,
  // storage write, storage ioctl), with the command, its data and the status
  // answered. For traces; it must not call back into the device.
  using WriteObserver = std::function<void(const CMDLANE_CMD_PACKET_T&, ByteView, std::uint8_t)>;
  void on_write(WriteObserver hook) { write_observer_ = std::move(hook); }

  void inject(const Fault& fault) { faults_.push_back(fault); }
  std::size_t pending_faults() const { return faults_.size(); }

  // Read at each command; a test may change it between commands. Partitions
  // are made from it at construction; add_partition() adds more later.
  Config& config() { return config_; }
  void add_partition(std::uint16_t number, std::uint64_t size);
  // Throws std::out_of_range for a partition that does not exist.
  SparseMemory& partition(std::uint16_t number);
  SparseMemory& memory() { return memory_; }
  const State& state() const { return state_; }

  // The largest data phase the device takes in.
  std::size_t receive_buffer() const;

 private:
  struct Actions {  // what the faults that fired on one command ask
    std::optional<std::uint8_t> magic;
    std::optional<std::uint8_t> status;
    std::optional<std::size_t> short_length;
    bool silent = false;
  };
  struct Pending {  // a data phase under way
    CMDLANE_CMD_PACKET_T cmd;
    Actions actions;
    std::size_t remaining = 0;
    // Set: the data is taken in and dropped, and the response carries this
    // status (the command is refused, or the phase exceeds the buffer).
    std::optional<std::uint8_t> refusal;
    Bytes data;
  };

  Actions fire_faults(std::uint16_t vrdl_cmd);
  bool supported(std::uint16_t vrdl_cmd) const;
  Reply read_reply(const CMDLANE_CMD_PACKET_T& cmd, const Actions& a);
  Reply respond(std::uint8_t status, const Actions& a, Event event = Event::none) const;
  Reply finish_data_phase();
  std::uint8_t run(const CMDLANE_CMD_PACKET_T& cmd, Event& event);
  std::uint8_t write_data(const CMDLANE_CMD_PACKET_T& cmd, const Bytes& data);
  std::uint8_t storage_ioctl(std::uint16_t mode, const Bytes& data);

  Config config_;
  SparseMemory memory_;
  std::map<std::uint16_t, SparseMemory> partitions_;
  State state_;
  std::deque<Fault> faults_;
  std::optional<Pending> pending_;
  Bytes partial_command_;  // feed(): bytes of a command record not yet whole
  WriteObserver write_observer_;
};

}  // namespace vrdl::vrdlsim

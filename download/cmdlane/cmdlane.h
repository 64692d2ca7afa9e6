// Cmdlane_Protocol: the sixteen download-mode device commands on top of the
// link. Each operation sends one 16-byte command record as a payload of
// protocol type 8 (framed, or raw in transparent mode), runs the command's
// data phase and, where the command has one, reads and judges the device's
// 4-byte response. The download session derives from this class.
//
// Contract:
//   - Every operation gives true or false: true only when the whole exchange
//     went through (command delivered whole, data phase complete, response
//     with the magic byte and VRDL_STATUS_OK). A failed response is logged
//     at debug level as its four bytes, "(170, 0, 0, 1)".
//   - Read operations fill the caller's buffer in place from its first
//     byte; bytes the device does not send keep what they held. The exact
//     reads (memory, storage, storage information) need the whole buffer;
//     the others (feature bitmap, device information, chip id, result
//     report) need at least one byte.
//   - Values that do not fit their field (a negative address, a length
//     beyond 32 bits, a parameter beyond 16 bits), and a chunked write whose
//     region would end beyond the 32-bit address space, throw Error (kind
//     "ValueError") before anything is sent, and vrdl_cmd_packet is left as
//     it was.
//   - A chunked write that fails part-way logs, as a warning, how many bytes
//     of the total went through and at which address the failed chunk
//     starts; nothing is sent after the failed chunk.
//   - A false result says in link_failure whether the link, not the device,
//     failed the exchange: see there.
//   - Errors of the link and the transport pass through.
// Operations run in the caller's thread, one at a time per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cmdlane/cmdlane_defs.h"
#include "core/bytes.h"
#include "linkwire/linkwire.h"
#include "logger/logger.h"

namespace vrdl {

class Cmdlane_Protocol : public Linkwire {
 public:
  // Passes `log` to the link and registers protocol type 8 (not yet open)
  // so that the device may open download mode. Touches no device.
  explicit Cmdlane_Protocol(Logger& log);

  // --- memory --------------------------------------------------------------
  // Reads read_data.size() bytes of device memory at start_addr.
  bool read_memory(MutableByteView read_data, long long start_addr, double timeout);
  // Writes write_data at start_addr in chunks of device_buffer_size, each
  // command, data, response. An empty buffer sends nothing and gives true.
  bool write_memory(ByteView write_data, long long start_addr, double timeout);

  // --- storage -------------------------------------------------------------
  bool read_storage(MutableByteView read_data, long long start_addr, long long storage_type, double timeout);
  // Chunked like write_memory, from a buffer.
  bool write_storage(ByteView write_data, long long start_addr, long long storage_type, double timeout);
  // Chunked, streamed from the file `write_data` names: read chunk by chunk,
  // never whole, and closed before the call returns. An empty text sends
  // nothing and gives true; a text that names no existing file throws Error
  // (kind "IOError") before anything is sent. A file that ends before its
  // size promised throws Error (kind "IOError") before the chunk it would
  // have filled is sent.
  bool write_storage(const std::string& write_data, long long start_addr, long long storage_type,
                     double timeout);
  bool erase_storage(long long start_addr, long long erase_length, long long partition, double timeout);
  bool init_storage(long long int_para, double timeout);
  bool set_clock(long long frequency, double timeout);
  // Sends ioctl_data whole after the command, then reads the response.
  bool storage_ioctl(long long ioctl_mode, ByteView ioctl_data, double timeout);
  bool read_storage_info(long long info_mode, MutableByteView info, double timeout);
  bool read_chipid(MutableByteView id_data, double timeout);

  // --- device --------------------------------------------------------------
  bool get_cmd_feature(MutableByteView feature_data, double timeout);
  bool get_version(MutableByteView version_data, double timeout);
  bool call_function(long long run_addr, double timeout);
  bool switch_function(long long switch_addr, double timeout);
  bool disconnect_vrdl(long long finish_type, long long finish_para, double timeout);
  bool report_result(MutableByteView result_data, double timeout);

  // --- state (the session reads and sets it) ------------------------------
  CMDLANE_CMD_PACKET_T vrdl_cmd_packet;  // the last command sent
  // Chunk size of the chunked writes, taken at the start of each; a write
  // with 0 throws Error (kind "ValueError") before sending anything.
  std::size_t device_buffer_size = CMDLANE_DEFAULT_BUFFER_SIZE;
  int vrdl_open = 0;
  int vrdl_protocol = LINKWIRE_TYPE_VRDL << 8;
  // Why the last operation failed when the link failed it, in words ("no
  // answer from the device within 5 s", "the command was not delivered: the
  // device did not acknowledge it"), with "the link is not connected: " in
  // front when the link was down. None when the operation went through, and
  // when the device gave the verdict itself: a response whose status is not
  // VRDL_STATUS_OK, or a read that the device ended short with a packet of
  // its own. Each operation clears it when it starts.
  std::optional<std::string> link_failure;

 private:
  // A chunked write's source: the next `length` bytes, in order. It may
  // throw (a file that ends early); the view lives until the next call.
  using ChunkSource = std::function<ByteView(std::size_t length)>;

  // True when the link delivered all 16 bytes of the record.
  bool send_vrdl_command(const CMDLANE_CMD_PACKET_T& vrdl_packet);
  // True for a whole, good response (magic and VRDL_STATUS_OK).
  bool receive_vrdl_response(double timeout);

  // The common frame: the record becomes vrdl_cmd_packet and goes out.
  bool send_command(const CMDLANE_CMD_PACKET_T& packet);
  bool response_only(const CMDLANE_CMD_PACKET_T& packet, double timeout);
  // Sends the command (data_length = buffer length) and reads into the
  // buffer: the number of bytes the link delivered, none when the command
  // was not delivered.
  std::optional<std::size_t> read_phase(std::uint16_t vrdl_cmd, long long cmd_para, long long data_address,
                                        MutableByteView buffer, double timeout);
  bool write_chunked(std::uint16_t vrdl_cmd, long long cmd_para, std::uint64_t total, const ChunkSource& next,
                     long long start_addr, double timeout);
  // The result of a read operation that got `got` bytes of `wanted` (none:
  // the command was not delivered); `exact`: all of them are needed, else
  // one. A read that the link cut short is noted in link_failure.
  bool read_verdict(const std::optional<std::size_t>& got, std::size_t wanted, bool exact, double timeout);
  // Notes why the link failed the operation (link_failure).
  void note_link_failure(const std::string& reason);
};

}  // namespace vrdl

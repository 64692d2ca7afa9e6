#include "cmdlane/cmdlane.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/error.h"

namespace vrdl {

namespace {

// What stopped a payload read of the link (payload_status), in words.
std::string read_stop(int status, bool damaged, double timeout) {
  if (status == LINKWIRE_TIMEOUT && !damaged)
    return fmt::format("no answer from the device within {:g} s", timeout);
  if (status == LINKWIRE_TIMEOUT || status == LINKWIRE_DATA_CHECK_FAIL)
    return "the answer came damaged and the link refused it";
  if (status == LINKWIRE_RX_ERR) return "the answer came damaged: a packet longer than the link takes";
  if (status == LINKWIRE_NOT_EXPECT_PROTOCOL) return "the device answered with a packet of another protocol";
  return fmt::format("the link stopped the answer (status {})", status);
}

// What stopped a payload write of the link, in words.
std::string write_stop(int status, bool damaged) {
  if (status == LINKWIRE_ERR && !damaged) return "the device did not acknowledge it";
  if (status == LINKWIRE_ERR) return "its acknowledgement came damaged";
  if (status == LINKWIRE_DATA_CHECK_FAIL) return "the device found it damaged on every try";
  if (status == LINKWIRE_TX_ERR) return "the transport took only part of it";
  return fmt::format("the device's link refused it (status {})", status);
}

}  // namespace

Cmdlane_Protocol::Cmdlane_Protocol(Logger& log) : Linkwire(log) {
  // The link lets the device open only registered protocols; this entry is
  // what allows download mode at all.
  registerd_protocol[LINKWIRE_TYPE_VRDL] = false;
}

void Cmdlane_Protocol::note_link_failure(const std::string& reason) {
  link_failure = usp_connection ? reason : "the link is not connected: " + reason;
}

bool Cmdlane_Protocol::send_vrdl_command(const CMDLANE_CMD_PACKET_T& vrdl_packet) {
  const auto image = vrdl_packet.encode();
  if (write_linkwire_payload(image, VRDL_UART_CMD_PAYLOAD_LEN, vrdl_protocol) == VRDL_UART_CMD_PAYLOAD_LEN)
    return true;
  note_link_failure("the command was not delivered: " + write_stop(payload_status, payload_damaged));
  return false;
}

bool Cmdlane_Protocol::receive_vrdl_response(double timeout) {
  std::array<std::uint8_t, VRDL_UART_ACK_PAYLOAD_LEN> buffer{};
  const std::size_t got = read_linkwire_payload(buffer, VRDL_UART_ACK_PAYLOAD_LEN, vrdl_protocol, timeout);
  // A short response is never good, even when its first bytes look right.
  if (cmdlane_response_good(ByteView(buffer).first(std::min(got, buffer.size())))) return true;
  LOG.debug(CMDLANE_RESPONSE_PACKET_T::decode(buffer).text());
  // Only a whole response with its magic byte is the device's verdict.
  if (got < VRDL_UART_ACK_PAYLOAD_LEN && payload_status != LINKWIRE_OK)
    note_link_failure(read_stop(payload_status, payload_damaged, timeout));
  else if (got < VRDL_UART_ACK_PAYLOAD_LEN)
    note_link_failure(fmt::format("the answer holds {} of {} bytes", got, VRDL_UART_ACK_PAYLOAD_LEN));
  else if (buffer[0] != CMDLANE_RESPONSE_MAGIC)
    note_link_failure(fmt::format("the answer came damaged: magic byte 0x{:02X}", buffer[0]));
  return false;
}

bool Cmdlane_Protocol::send_command(const CMDLANE_CMD_PACKET_T& packet) {
  link_failure.reset();
  vrdl_cmd_packet = packet;
  return send_vrdl_command(vrdl_cmd_packet);
}

bool Cmdlane_Protocol::read_verdict(const std::optional<std::size_t>& got, std::size_t wanted, bool exact,
                                    double timeout) {
  const bool ok = got && (exact ? *got == wanted : *got > 0);
  if (!ok && got && payload_status != LINKWIRE_OK)
    note_link_failure(read_stop(payload_status, payload_damaged, timeout));
  return ok;
}

bool Cmdlane_Protocol::response_only(const CMDLANE_CMD_PACKET_T& packet, double timeout) {
  // The && matters: when the command was not fully delivered, no time is spent waiting for a
  // response.
  return send_command(packet) && receive_vrdl_response(timeout);
}

// The buffer's size is sent as the data length. An empty result means the command did not go out;
// otherwise it is the count received, which may be less than asked. Each caller decides whether a
// partial count will do.
std::optional<std::size_t> Cmdlane_Protocol::read_phase(std::uint16_t vrdl_cmd, long long cmd_para,
                                                        long long data_address, MutableByteView buffer,
                                                        double timeout) {
  if (!send_command(cmdlane_command(vrdl_cmd, cmd_para, buffer.size(), data_address))) return std::nullopt;
  // The device answers with data alone; no response record follows.
  return read_linkwire_payload(buffer, buffer.size(), vrdl_protocol, timeout);
}

bool Cmdlane_Protocol::write_chunked(std::uint16_t vrdl_cmd, long long cmd_para, std::uint64_t total,
                                     const ChunkSource& next, long long start_addr, double timeout) {
  // Every argument is checked before the first chunk: a write that sent some
  // chunks and then found its address out of range would leave the device
  // half-written for no reason of its own.
  CMDLANE_CMD_PACKET_T packet;
  packet.vrdl_cmd = vrdl_cmd;
  packet.set_cmd_para(cmd_para);
  cmdlane_check_region(vrdl_cmd, start_addr, total);
  link_failure.reset();
  const std::size_t chunk_size = device_buffer_size;
  if (chunk_size == 0)
    throw Error(fmt::sprintf("VRDL command %s: device_buffer_size is 0", cmdlane_command_name(vrdl_cmd)),
                "ValueError");

  vrdl_cmd_packet = packet;
  std::uint64_t done = 0;
  auto address = static_cast<std::uint64_t>(start_addr);
  const char* what = vrdl_cmd == VRDL_WRITE_MEMORY ? "memory" : "storage";
  auto report = [&](std::size_t w, std::string_view step) {
    LOG.warning(fmt::sprintf(
        "VRDL %s write stopped at address 0x%08X (chunk of %d bytes, %s): %d of %d bytes written", what,
        address, w, step, done, total));
  };
  while (done < total) {
    const auto w = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, total - done));
    const char* failed = nullptr;
    try {
      const ByteView chunk = next(w);
      vrdl_cmd_packet.vrdl_cmd = vrdl_cmd;
      vrdl_cmd_packet.set_data_length(w);
      vrdl_cmd_packet.set_data_address(address);
      if (!send_vrdl_command(vrdl_cmd_packet)) {
        failed = "command not delivered";
      } else if (write_linkwire_payload(chunk, w, vrdl_protocol) != w) {
        note_link_failure("the data was not delivered: " + write_stop(payload_status, payload_damaged));
        failed = "data not delivered";
      } else if (!receive_vrdl_response(timeout)) {
        failed = "no good response";
      }
    } catch (const std::exception& e) {
      report(w, e.what());
      throw;
    }
    if (failed) {
      report(w, link_failure ? link_failure->c_str() : failed);
      return false;
    }
    done += w;
    address += w;
  }
  return true;
}

bool Cmdlane_Protocol::read_memory(MutableByteView read_data, long long start_addr, double timeout) {
  const auto got = read_phase(VRDL_READ_MEMORY, 0, start_addr, read_data, timeout);
  return read_verdict(got, read_data.size(), true, timeout);
}

// The offset lives in this call and moves with each chunk, which relies on write_chunked asking
// for the chunks in order.
bool Cmdlane_Protocol::write_memory(ByteView write_data, long long start_addr, double timeout) {
  std::size_t offset = 0;
  // A buffer source needs no staging copy: each chunk is a view into it.
  auto next = [&](std::size_t w) {
    const ByteView chunk = write_data.subspan(offset, w);
    offset += w;
    return chunk;
  };
  return write_chunked(VRDL_WRITE_MEMORY, 0, write_data.size(), next, start_addr, timeout);
}

bool Cmdlane_Protocol::read_storage(MutableByteView read_data, long long start_addr, long long storage_type,
                                    double timeout) {
  const auto got = read_phase(VRDL_READ_STORAGE, storage_type, start_addr, read_data, timeout);
  return read_verdict(got, read_data.size(), true, timeout);
}

bool Cmdlane_Protocol::write_storage(ByteView write_data, long long start_addr, long long storage_type,
                                     double timeout) {
  std::size_t offset = 0;
  auto next = [&](std::size_t w) {
    const ByteView chunk = write_data.subspan(offset, w);
    offset += w;
    return chunk;
  };
  return write_chunked(VRDL_WRITE_STORAGE, storage_type, write_data.size(), next, start_addr, timeout);
}

// The string is a path, not the data. An empty one becomes a write of zero bytes, which checks the
// arguments and sends nothing.
bool Cmdlane_Protocol::write_storage(const std::string& write_data, long long start_addr,
                                     long long storage_type, double timeout) {
  if (write_data.empty()) return write_storage(ByteView{}, start_addr, storage_type, timeout);
  std::error_code ec;
  if (!std::filesystem::exists(write_data, ec))
    throw Error(fmt::sprintf("VRDL write storage: file %s does not exist", write_data), "IOError");
  // Taken once and used as the total: if the file grows later, the added bytes are not sent.
  const std::uintmax_t size = std::filesystem::file_size(write_data, ec);
  if (ec)
    throw Error(fmt::sprintf("VRDL write storage: cannot read file %s: %s", write_data, ec.message()),
                "IOError");
  std::ifstream file(write_data, std::ios::binary);
  if (!file) throw Error(fmt::sprintf("VRDL write storage: cannot open file %s", write_data), "IOError");

  // One staging buffer for every chunk: the file is never held whole.
  Bytes staging(static_cast<std::size_t>(std::min<std::uintmax_t>(device_buffer_size, size)));
  std::uint64_t offset = 0;
  auto next = [&](std::size_t w) {
    if (staging.size() < w) staging.resize(w);
    file.read(reinterpret_cast<char*>(staging.data()), static_cast<std::streamsize>(w));
    const auto got = static_cast<std::size_t>(file.gcount());
    // A file that shrank while being written: its chunk would hold bytes
    // that were never read, so nothing of it goes out.
    if (got != w)
      throw Error(fmt::sprintf("VRDL write storage: file %s ended after %d of %d bytes", write_data,
                               offset + got, size),
                  "IOError");
    offset += w;
    // The next call overwrites this buffer, which works because write_chunked has sent the chunk
    // and had its response before it asks for another.
    return ByteView(staging).first(w);
  };
  return write_chunked(VRDL_WRITE_STORAGE, storage_type, size, next, start_addr, timeout);
}

// The whole range goes out as one command, so the timeout has to cover the complete erase.
bool Cmdlane_Protocol::erase_storage(long long start_addr, long long erase_length, long long partition,
                                     double timeout) {
  return response_only(cmdlane_command(VRDL_ERASE_STORAGE, partition, erase_length, start_addr), timeout);
}

bool Cmdlane_Protocol::get_cmd_feature(MutableByteView feature_data, double timeout) {
  const auto got = read_phase(VRDL_GET_COMMAND_FEATURE, 0, 0, feature_data, timeout);
  return read_verdict(got, feature_data.size(), false, timeout);
}

bool Cmdlane_Protocol::get_version(MutableByteView version_data, double timeout) {
  const auto got = read_phase(VRDL_REPORT_DEVICE_INFO, 0, 0, version_data, timeout);
  return read_verdict(got, version_data.size(), false, timeout);
}

bool Cmdlane_Protocol::init_storage(long long int_para, double timeout) {
  return response_only(cmdlane_command(VRDL_INIT_STORAGE, int_para, 0, 0), timeout);
}

// The frequency travels in the packet's address field; the para and length fields are 0.
bool Cmdlane_Protocol::set_clock(long long frequency, double timeout) {
  return response_only(cmdlane_command(VRDL_SET_STORAGE_CLK, 0, 0, frequency), timeout);
}

bool Cmdlane_Protocol::storage_ioctl(long long ioctl_mode, ByteView ioctl_data, double timeout) {
  if (!send_command(cmdlane_command(VRDL_STORAGE_IOCTL, ioctl_mode, ioctl_data.size(), 0))) return false;
  if (write_linkwire_payload(ioctl_data, ioctl_data.size(), vrdl_protocol) != ioctl_data.size()) {
    note_link_failure("the data was not delivered: " + write_stop(payload_status, payload_damaged));
    return false;
  }
  return receive_vrdl_response(timeout);
}

bool Cmdlane_Protocol::read_storage_info(long long info_mode, MutableByteView info, double timeout) {
  const auto got = read_phase(VRDL_READ_STORAGE_INFO, info_mode, 0, info, timeout);
  return read_verdict(got, info.size(), true, timeout);
}

bool Cmdlane_Protocol::read_chipid(MutableByteView id_data, double timeout) {
  const auto got = read_phase(VRDL_READ_STORAGE_CHIPID, 0, 0, id_data, timeout);
  return read_verdict(got, id_data.size(), false, timeout);
}

bool Cmdlane_Protocol::call_function(long long run_addr, double timeout) {
  return response_only(cmdlane_command(VRDL_CALL_FUNCTION, 0, 0, run_addr), timeout);
}

bool Cmdlane_Protocol::switch_function(long long switch_addr, double timeout) {
  return response_only(cmdlane_command(VRDL_SWITCH_FUNCTION, 0, 0, switch_addr), timeout);
}

// The type goes in the para field and finish_para in the address field, with a length of 0.
bool Cmdlane_Protocol::disconnect_vrdl(long long finish_type, long long finish_para, double timeout) {
  return response_only(cmdlane_command(VRDL_TRANSACTION_FINISH, finish_type, 0, finish_para), timeout);
}

bool Cmdlane_Protocol::report_result(MutableByteView result_data, double timeout) {
  const auto got = read_phase(VRDL_REPORT_RESULT, 0, 0, result_data, timeout);
  return read_verdict(got, result_data.size(), false, timeout);
}

}  // namespace vrdl

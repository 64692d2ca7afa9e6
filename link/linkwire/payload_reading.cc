// Taking the device's payloads out of the stream: acknowledged data packets
// (with re-receive of damaged ones and service of the device's commands met
// on the way), framed and transparent reads into a caller's buffer, and the
// unacknowledged isochronous packets.
#include <fmt/printf.h>

#include <algorithm>

#include "linkwire/linkwire.h"

namespace vrdl {

namespace {

// The protocol type that a protocol word names (bits 8..15).
int word_type(int protocol) { return (protocol >> 8) & 0xFF; }

// Copies at most `limit` bytes of `data` to `dest` at `offset`; the count.
std::size_t copy_into(MutableByteView dest, std::size_t offset, const Bytes& data, std::size_t limit) {
  const std::size_t n = std::min(data.size(), limit);
  std::copy_n(data.begin(), n, dest.begin() + static_cast<std::ptrdiff_t>(offset));
  return n;
}

}  // namespace

PacketResult Linkwire::receive_uart_data_packet(double timeout) {
  PacketResult result;
  int attempts = 0;
  while (attempts < retry_count) {
    result.data.reset();
    HeadResult h = receive_packet_head(timeout);
    result.status = h.status;
    result.head = h.head;
    if (h.status != LINKWIRE_OK) break;
    const UART_PACKET_HEAD_T& head = h.head;

    if (head.payload_len != 0 && head.packet_type != UART_PACKET_TYPE_RSP) {
      PayloadResult p = receive_payload(head.payload_len);
      result.status = p.status;
      result.data = std::move(p.data);
    }

    if (head.packet_type == UART_PACKET_TYPE_DATA && head.protocol() == LINKWIRE_TYPE_FUNDAMENTAL) {
      const int command = head.predefine_command;
      LOG.debug(fmt::sprintf("received fundamental command during protocol transfer: %c",
                             static_cast<char>(command)));
      // A command whose payload arrived damaged is not acted on (a garbled
      // baud rate would move the host to a rate the device never chose):
      // the device is asked for it again like any damaged packet, and the
      // turn counts so that a stream of damaged commands cannot hold the
      // read for ever.
      if (result.status == LINKWIRE_DATA_CHECK_FAIL) {
        LOG.warning(
            fmt::sprintf("fundamental command %c failed its payload check", static_cast<char>(command)));
        send_response(LINKWIRE_DATA_CHECK_FAIL);
        ++attempts;
        continue;
      }
      auto it = uart_cmd_dict.find(command);
      if (it != uart_cmd_dict.end()) {
        it->second(result.data);
      } else {
        send_response(LINKWIRE_NOT_SUPPORT_CMD);
        LOG.warning(fmt::sprintf("NOT support fundamental command: %c", static_cast<char>(command)));
      }
      continue;
    }

    if (head.packet_type == UART_PACKET_TYPE_DATA) {
      send_response(result.status);
      if (result.status != LINKWIRE_DATA_CHECK_FAIL) break;
      ++attempts;
      ++rx_retry_count;
      continue;
    }

    if (head.packet_type == UART_PACKET_TYPE_ISO) continue;
    break;  // a response ends the reception unanswered
  }
  return result;
}

std::size_t Linkwire::read_linkwire_payload(MutableByteView payload, std::size_t receive_length, int protocol,
                                            double timeout) {
  if (receive_length > payload.size()) receive_length = payload.size();
  const std::size_t damaged_before = damaged_heads;
  payload_status = LINKWIRE_OK;
  std::size_t offset = 0;
  while (receive_length > 0) {
    const bool raw = transparent;
    Bytes data;
    if (raw) {
      data = read(receive_length, timeout);
    } else {
      PacketResult r = receive_uart_data_packet(timeout);
      // A packet of another protocol has been acknowledged already; its
      // payload is not the caller's and is dropped.
      if (r.status != LINKWIRE_OK || !r.data || r.data->empty() || !r.head ||
          r.head->packet_type != UART_PACKET_TYPE_DATA || r.head->protocol() != word_type(protocol)) {
        payload_status = r.status != LINKWIRE_OK ? r.status : LINKWIRE_NOT_EXPECT_PROTOCOL;
        break;
      }
      data = std::move(*r.data);
    }
    const std::size_t n = copy_into(payload, offset, data, receive_length);
    offset += n;
    receive_length -= n;
    // Raw bytes that stop coming before the length have timed out.
    if (raw && n == 0) payload_status = LINKWIRE_TIMEOUT;
    // A framed chunk shorter than the maximum is the last of the transfer.
    if (raw ? n == 0 : n < uart_rx_payload_max_size) break;
  }
  payload_damaged = damaged_heads != damaged_before;
  return offset;
}

PacketResult Linkwire::receive_uart_iso_data_packet(double timeout) {
  PacketResult result;
  HeadResult h = receive_packet_head(timeout);
  result.status = h.status;
  result.head = h.head;
  if (h.status == LINKWIRE_OK) {
    const UART_PACKET_HEAD_T& head = h.head;
    LOG.debug(fmt::sprintf("recieve packet %d(%d) during ISO read", head.packet_type, head.payload_len));
    if (head.packet_type == UART_PACKET_TYPE_RSP && head.payload_len == 0) {
      respond_packet_list.push_back(head);
    } else if (head.packet_type == UART_PACKET_TYPE_ISO && head.payload_len != 0) {
      PayloadResult p = receive_payload(head.payload_len);
      result.status = p.status;
      result.data = std::move(p.data);
    } else {
      LOG.debug("NOT valid ISO packet");
    }
  } else {
    LOG.debug(fmt::sprintf("err: %d", h.status));
  }
  return result;
}

std::size_t Linkwire::read_linkwire_1_iso_payload(MutableByteView payload, std::size_t receive_length,
                                                  int protocol, double timeout) {
  if (receive_length > payload.size()) receive_length = payload.size();
  PacketResult r = receive_uart_iso_data_packet(timeout);
  if (r.status != LINKWIRE_OK || !r.data || r.data->empty() || !r.head ||
      r.head->protocol() != word_type(protocol))
    return 0;
  return copy_into(payload, 0, *r.data, receive_length);
}

}  // namespace vrdl

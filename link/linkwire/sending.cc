// Putting packets on the line: framing with sequence number and CRCs,
// acknowledgement and retransmission, payload chunking, responses and the
// link's own one-letter commands.
#include <fmt/printf.h>

#include "core/error.h"
#include "linkwire/linkwire.h"

namespace vrdl {

int Linkwire::send_uart_data_packet(ByteView data, std::size_t packet_length, int protocol,
                                    std::uint8_t packet_type, bool need_ack) {
  // A length the head cannot carry, or a buffer that does not hold the
  // announced payload, would put a packet on the wire whose head lies about
  // what follows; refuse it before anything is written.
  if (packet_length > 0xFFFF)
    throw Error(fmt::sprintf("packet payload of %d bytes exceeds 65535", packet_length), "ValueError");
  if (packet_length != 0 && data.size() != packet_length)
    throw Error(fmt::sprintf("packet payload holds %d bytes, %d announced", data.size(), packet_length),
                "ValueError");

  UART_PACKET_HEAD_T head;
  head.packet_type = packet_type;
  head.protocol_type = static_cast<std::uint8_t>(((protocol >> 8) & 0xFF) * 16 + out_seq_number);
  head.predefine_command = static_cast<std::uint8_t>(protocol & 0xFF);
  head.payload_len = static_cast<std::uint16_t>(packet_length);
  out_seq_number = (out_seq_number + 1) % 16;

  UART_PACKET_HEAD_T::Image image = head.encode();
  image[UART_PACKET_HEAD_LEN - 1] = head_crc(image);
  std::uint8_t crc16[2] = {0, 0};
  if (!data.empty() && packet_length != 0)
    put_le16(crc16, static_cast<std::uint16_t>(math().crc16_ccitt_c(data, packet_length)));

  // Every transmission below sends these same bytes, sequence number included.
  int status = LINKWIRE_DATA_CHECK_FAIL;
  int errors = 0;
  while (errors < retry_count) {
    if (status == LINKWIRE_DATA_CHECK_FAIL) {
      // One packet's writes are one unit: a connect magic from the other
      // thread must not fall between head, CRC and payload.
      std::lock_guard<std::recursive_mutex> l(write_mu_);
      write(ByteView(image));
      if (packet_length != 0) {
        write(ByteView(crc16, 2));
        write(data);
      }
    }
    if (packet_type != UART_PACKET_TYPE_DATA || !need_ack) return LINKWIRE_OK;
    status = receive_response();
    // A missing acknowledgement (LINKWIRE_ERR) is not retransmitted: only a
    // device that saw the packet damaged asks for it again.
    if (status != LINKWIRE_DATA_CHECK_FAIL) return status;
    ++errors;
    ++tx_retry_count;
  }
  return LINKWIRE_DATA_CHECK_FAIL;
}

std::size_t Linkwire::write_linkwire_payload(ByteView data, std::size_t send_length, int protocol,
                                             std::uint8_t packet_type) {
  if (send_length > data.size())
    throw Error(fmt::sprintf("payload holds %d bytes, %d to send", data.size(), send_length), "IndexError");
  // A zero chunk size would send empty packets for ever.
  if (send_length > 0 && uart_tx_payload_max_size == 0)
    throw Error("link transmit payload size is 0", "ValueError");
  const std::size_t damaged_before = damaged_heads;
  payload_status = LINKWIRE_OK;
  std::size_t offset = 0;
  while (send_length > 0) {
    const std::size_t chunk_len =
        send_length > uart_tx_payload_max_size ? uart_tx_payload_max_size : send_length;
    ByteView chunk = data.subspan(offset, chunk_len);
    if (transparent) {
      if (write_whole(chunk) != static_cast<long long>(chunk_len)) {
        payload_status = LINKWIRE_TX_ERR;
        break;
      }
    } else if (const int status = send_uart_data_packet(chunk, chunk_len, protocol, packet_type);
               status != LINKWIRE_OK) {
      payload_status = status;
      break;
    }
    offset += chunk_len;
    send_length -= chunk_len;
  }
  payload_damaged = damaged_heads != damaged_before;
  return offset;
}

long long Linkwire::send_response(int status) {
  uart_rsp_info.packet_type = UART_PACKET_TYPE_RSP;
  uart_rsp_info.status = static_cast<std::uint8_t>(status);
  packet_head_data = uart_rsp_info.encode();
  packet_head_data[UART_PACKET_HEAD_LEN - 1] = head_crc(packet_head_data);
  return write_whole(ByteView(packet_head_data));
}

int Linkwire::send_fundamental_cmd(int command, ByteView data) {
  const int protocol = LINKWIRE_TYPE_FUNDAMENTAL * 256 + command;
  return send_uart_data_packet(data, data.size(), protocol);
}

}  // namespace vrdl

// Taking packets out of the received byte stream: the head search, the
// payload check, fundamental commands, responses and device commands.
#include <algorithm>
#include <string>

#include <fmt/printf.h>

#include "core/clock.h"
#include "linkwire/linkwire.h"

namespace vrdl {

namespace {

std::string hex_bytes(const std::deque<std::uint8_t>& q) {
  std::string s;
  for (std::size_t i = 0; i < q.size() && i < UART_PACKET_HEAD_LEN; ++i) s += fmt::sprintf(i ? " %02X" : "%02X", q[i]);
  return s;
}

}  // namespace

HeadResult Linkwire::receive_packet_head(double timeout,
                                         const std::optional<std::vector<std::uint8_t>>& packet_type_tuple) {
  HeadResult result;
  const std::vector<std::uint8_t>& accepted = packet_type_tuple ? *packet_type_tuple : uart_packet_type;
  std::size_t console_count = 0;
  const auto start = clock().now();

  // The window is the first six queued bytes. Only the bytes it lacks are
  // read, so nothing after a found head is taken out of the transport.
  std::size_t fill = head_data_queue.size() < UART_PACKET_HEAD_LEN ? UART_PACKET_HEAD_LEN - head_data_queue.size() : 0;
  for (;;) {
    if (fill > 0) {
      Bytes got = read(fill, timeout);
      head_data_queue.insert(head_data_queue.end(), got.begin(), got.end());
      if (got.size() != fill) break;
    }

    const std::uint8_t first = head_data_queue.front();
    if (std::find(accepted.begin(), accepted.end(), first) != accepted.end()) {
      UART_PACKET_HEAD_T::Image window;
      std::copy_n(head_data_queue.begin(), UART_PACKET_HEAD_LEN, window.begin());
      if (head_crc(window) == window[UART_PACKET_HEAD_LEN - 1]) {
        result.head = UART_PACKET_HEAD_T::decode(window.data());
        if (result.head.payload_len <= uart_rx_payload_max_size) {
          result.status = LINKWIRE_OK;
          head_data_queue.clear();
          break;
        }
        result.status = LINKWIRE_RX_ERR;
        LOG.warning("Receive INVALID packet head!");
        LOG.debug(hex_bytes(head_data_queue));
        // The head is sound but its packet is refused: drop the whole packet
        // it announces, so that its CRC and payload are neither taken for
        // console text nor searched for heads.
        head_data_queue.clear();
        const std::size_t body = 2 + static_cast<std::size_t>(result.head.payload_len);
        Bytes skipped = read(body, timeout);
        if (skipped.size() != body) break;
        fill = UART_PACKET_HEAD_LEN;
        if (clock().seconds_since(start) > timeout) break;
        continue;
      }
      // An accepted type with a wrong CRC is neither a head nor text.
      ++damaged_heads;
    } else if (console_count < print_string_len && console_count < print_string.size()) {
      print_string[console_count++] = first;
    }

    head_data_queue.pop_front();
    fill = 1;
    if (clock().seconds_since(start) > timeout) break;
  }
  return result;
}

PayloadResult Linkwire::receive_payload(std::size_t payload_len) {
  PayloadResult result{LINKWIRE_OK, std::nullopt};
  Bytes crc = read(2, kDefaultReadTimeout);
  Bytes data = read(payload_len, kDefaultReadTimeout);
  if (crc.size() == 2 && data.size() == payload_len) {
    const int received = crc[0] + 256 * crc[1];
    if (received != math().crc16_ccitt_c(ByteView(data), payload_len)) result.status = LINKWIRE_DATA_CHECK_FAIL;
  } else {
    result.status = LINKWIRE_DATA_CHECK_FAIL;
    LOG.warning(fmt::sprintf("no enough data received, expect: %d, read: %d.", payload_len, data.size()));
  }
  result.data = std::move(data);
  return result;
}

PayloadResult Linkwire::receive_fundamental_cmd(int command, double timeout) {
  HeadResult h = receive_packet_head(timeout);
  if (h.status != LINKWIRE_OK) return {h.status, std::nullopt};
  if (h.head.packet_type != UART_PACKET_TYPE_DATA || h.head.protocol() != LINKWIRE_TYPE_FUNDAMENTAL)
    return {LINKWIRE_NOT_SUPPORT_CMD, std::nullopt};

  LOG.debug(fmt::sprintf("received fundamental command: %c", static_cast<char>(h.head.predefine_command)));
  PayloadResult result{LINKWIRE_OK, std::nullopt};
  if (h.head.payload_len != 0) result = receive_payload(h.head.payload_len);
  if (command == 0) command = h.head.predefine_command;
  if (command != h.head.predefine_command) result.status = LINKWIRE_NOT_SUPPORT_CMD;
  return result;
}

int Linkwire::receive_response(double timeout) {
  HeadResult h;
  if (!respond_packet_list.empty()) {
    h.status = LINKWIRE_OK;
    h.head = respond_packet_list.front();
    respond_packet_list.pop_front();
  } else {
    h = receive_packet_head(timeout, respond_packet_type);
  }
  if (h.status == LINKWIRE_OK && h.head.packet_type == UART_PACKET_TYPE_RSP && h.head.payload_len == 0)
    return h.head.predefine_command;
  return LINKWIRE_ERR;
}

bool Linkwire::receive_device_command(int command, double timeout) {
  PayloadResult r = receive_fundamental_cmd(command, timeout);
  if (r.status == LINKWIRE_OK) {
    auto it = uart_cmd_dict.find(command);
    if (it != uart_cmd_dict.end()) return it->second(r.data);
    send_response(LINKWIRE_NOT_SUPPORT_CMD);
    LOG.warning(fmt::sprintf("NOT support command: %c", static_cast<char>(command)));
    return false;
  }
  if (r.status == LINKWIRE_TIMEOUT) return false;
  send_response(LINKWIRE_RX_ERR);
  return false;
}

}  // namespace vrdl

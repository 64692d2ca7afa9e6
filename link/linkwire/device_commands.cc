// Handlers of the fundamental commands that the device sends: connect,
// disconnect, open protocol, baud rate and status inquiry. Each answers the
// device with one response packet of its own.
#include <fmt/printf.h>

#include "linkwire/linkwire.h"

namespace vrdl {

bool Linkwire::device_connect(const std::optional<Bytes>&) {
  // The device repeats its connect command while it floods the line; take
  // one repetition so that it is not mistaken for the next command.
  receive_fundamental_cmd(UART_CONNECT, open_inquiry_interval + 0.1);
  send_response(LINKWIRE_OK);
  return receive_response(0.3) == LINKWIRE_OK;
}

bool Linkwire::device_disconnect(const std::optional<Bytes>&) {
  usp_connection = false;
  send_response(LINKWIRE_OK);
  return true;
}

bool Linkwire::device_open_protocol(const std::optional<Bytes>& payload) {
  // A command that names no protocol is the device's error, not the host's:
  // answer it as unreadable so that a transfer under way goes on.
  if (!payload || payload->empty()) {
    LOG.warning("open protocol command carries no protocol type");
    send_response(LINKWIRE_RX_ERR);
    return false;
  }
  const int protocol_type = (*payload)[0];
  auto it = registerd_protocol.find(protocol_type);
  if (it == registerd_protocol.end()) {
    send_response(LINKWIRE_NOT_SUPPORT_PROTOCOL);
    return false;
  }
  send_response(LINKWIRE_OK);
  it->second = true;
  return true;
}

bool Linkwire::device_change_baudrate(const std::optional<Bytes>& payload) {
  if (transport_reliable()) return true;
  if (!payload || payload->size() != 4) {
    LOG.warning(
        fmt::sprintf("baud rate command carries %d bytes, 4 expected", payload ? payload->size() : 0));
    send_response(LINKWIRE_RX_ERR);
    return false;
  }
  const long long new_baudrate = get_le32(payload->data());
  // The answer leaves at the old rate, before the port switches.
  send_response(LINKWIRE_OK);
  ioctl("set baudrate", IoctlArgs{new_baudrate});
  baudrate = new_baudrate;
  return true;
}

bool Linkwire::device_inquiry(const std::optional<Bytes>&) {
  send_response(protocol_state);
  return true;
}

}  // namespace vrdl

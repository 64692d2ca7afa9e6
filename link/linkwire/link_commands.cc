// The link's own commands on top of the packet layer: the device's protocol
// information, the host-initiated connect, the wait for an open protocol and
// the reboot.
#include <fmt/printf.h>

#include "core/clock.h"
#include "core/error.h"
#include "linkwire/linkwire.h"

namespace vrdl {

bool Linkwire::device_report_info(const std::optional<Bytes>& payload) {
  // A record the device did not send is its error, not the host's: answer it
  // as unreadable so that a transfer under way goes on with the old values.
  if (!payload) {
    LOG.warning("protocol information command carries no payload");
    send_response(LINKWIRE_RX_ERR);
    return false;
  }
  const LINKWIRE_INFO_T info = LINKWIRE_INFO_T::decode(ByteView(*payload));

  // What the device accepts is what the host may send, and what it sends is
  // what the host must accept. Any size is taken as reported, however small:
  // sending more than the device can take would lose packets. Only a size of
  // 0 is refused, and a retry count of 0 below, since no chunk loop can run
  // on them; the old value then stays in force.
  if (info.rx_max_payload == 0) {
    LOG.warning(fmt::sprintf("refused device payload size RX:0, keep TX:%d", uart_tx_payload_max_size));
  } else {
    uart_tx_payload_max_size = info.rx_max_payload;
  }
  if (info.tx_max_payload == 0) {
    LOG.warning(fmt::sprintf("refused device payload size TX:0, keep RX:%d", uart_rx_payload_max_size));
  } else {
    uart_rx_payload_max_size = info.tx_max_payload;
  }
  if (info.retry_count == 0) {
    LOG.warning(fmt::sprintf("refused device retry count 0, keep %d", retry_count));
  } else {
    retry_count = info.retry_count;
  }

  // A version byte with a hex letter is no decimal version: the record fails
  // here, with the sizes and retry count taken, the old version kept, and
  // nothing logged or answered.
  const LinkwireVersion reported{info.major_version, info.minor_version};
  const std::optional<double> v = reported.decimal();
  if (!v)
    throw Error(fmt::sprintf("protocol version %s is not a decimal number", reported.text()), "ValueError");
  protocol_version = reported;
  LOG.debug(fmt::sprintf("protocol version: %f, retry:%d, timeout(ms):%d", *v, retry_count, info.timeout));
  send_response(LINKWIRE_OK);
  return true;
}

bool Linkwire::connect(std::optional<int> protocol) {
  if (protocol) {
    auto it = registerd_protocol.find(*protocol);
    if (it != registerd_protocol.end() && it->second) return true;
    registerd_protocol[*protocol] = false;
  }
  if (send_fundamental_cmd(UART_CONNECT) != LINKWIRE_OK) return false;
  send_response(LINKWIRE_OK);
  receive_device_command(UART_REPORT_PROTOCOL_INFO);
  bool result = true;
  if (protocol) {
    result = open_protocol(*protocol);
    registerd_protocol[*protocol] = result;
  }
  // The link counts as up only when the whole connect succeeded: a link
  // left "up" after a refused open would make the next open_device return
  // at once with the protocol still closed.
  usp_connection = result;
  return result;
}

bool Linkwire::wait_protocol_open(int protocol_type, double timeout) {
  auto it = registerd_protocol.find(protocol_type);
  if (it == registerd_protocol.end())
    throw Error(fmt::sprintf("protocol %d is not registered on the link", protocol_type), "ValueError");
  if (!it->second) receive_device_command(UART_OPEN_PROTOCOL, timeout);
  return registerd_protocol[protocol_type];
}

bool Linkwire::reboot(long long reboot_time) {
  if (reboot_time < 0 || reboot_time > 0xFFFFFFFFLL)
    throw Error(fmt::sprintf("reboot delay %d ms cannot be sent", reboot_time), "ValueError");
  Bytes payload;
  append_le32(payload, static_cast<std::uint32_t>(reboot_time));
  if (send_fundamental_cmd(UART_REBOOT, payload) != LINKWIRE_OK) return false;
  close();
  return true;
}

bool Linkwire::disconnect() {
  if (send_fundamental_cmd(UART_DISCONNECT) != LINKWIRE_OK) return false;
  close();
  return true;
}

int Linkwire::wait_device_not_busy(double timeout) {
  // Back to back: each inquiry waits for its own answer.
  const auto start = clock().now();
  for (;;) {
    const int status = inquiry_status();
    if (status != LINKWIRE_BUSY) return status;
    if (clock().seconds_since(start) > timeout) return -1;
  }
}

}  // namespace vrdl

// Bringing the link up: the connect loop with its status text and time-out,
// one device-initiated attempt, and the open of a protocol on a link that is
// up.
#include <fmt/printf.h>

#include "core/clock.h"
#include "core/error.h"
#include "linkwire/linkwire.h"

namespace vrdl {

bool Linkwire::open_device(double connect_timeout, std::optional<int> connect_protocol) {
  bool connected = usp_connection;
  if (connected) return connected;
  LOG.debug("start device connection");
  ioctl("set baudrate", IoctlArgs{baudrate});
  loop_hint(connect_protocol ? "TRY TO CONNECT DEVICE" : "PLEASE REBOOT DEVICE");

  // No pause of its own: each attempt's wait paces the loop, so the magic
  // reaches a device that is being reset within one inquiry interval. The
  // time test follows the attempt, so one attempt always runs.
  const auto start = clock().now();
  while (!connected) {
    if (!connect_protocol) {
      write_whole(as_bytes(kConnectMagic));
      connected = open(open_inquiry_interval);
    } else {
      connected = connect(*connect_protocol);
    }
    if (clock().seconds_since(start) > connect_timeout) break;
  }
  return connected;
}

bool Linkwire::open(double timeout) {
  if (usp_connection) return true;
  if (!receive_device_command(UART_CONNECT, timeout)) return false;
  // The connect exchange brings the link up; information and open-protocol
  // commands that do not come leave the old values in force.
  receive_device_command(UART_REPORT_PROTOCOL_INFO);
  receive_device_command(UART_OPEN_PROTOCOL);
  usp_connection = true;
  return true;
}

bool Linkwire::open_protocol(int protocol_type) {
  // Devices before 1.21 open download mode on their own and know no open
  // command.
  if (protocol_version < LinkwireVersion{0x01, 0x21}) return protocol_type == LINKWIRE_TYPE_VRDL;
  if (protocol_type < 0)
    throw Error(fmt::sprintf("protocol type %d cannot be sent", protocol_type), "ValueError");
  Bytes payload;
  append_le32(payload, static_cast<std::uint32_t>(protocol_type));
  return send_fundamental_cmd(UART_OPEN_PROTOCOL, payload) == LINKWIRE_OK;
}

}  // namespace vrdl

// The link settings of a download script (rate, payload sizes, transparent
// mode) and the status inquiry. The device is told first; the host's side
// follows only its LINKWIRE_OK, so a refusal leaves both sides in step.
#include <fmt/printf.h>

#include "core/console.h"
#include "core/error.h"
#include "linkwire/linkwire.h"

namespace vrdl {

bool Linkwire::transport_reliable() const {
  return transfer_handle != nullptr && transfer_handle->reliable();
}

bool Linkwire::change_baudrate(long long new_baudrate) {
  // A reliable transport has no line rate to change.
  if (transport_reliable()) return true;
  if (new_baudrate == baudrate) return true;
  if (new_baudrate < 0 || new_baudrate > 0xFFFFFFFFLL)
    throw Error(fmt::sprintf("baud rate %d cannot be sent", new_baudrate), "ValueError");
  Bytes payload;
  append_le32(payload, static_cast<std::uint32_t>(new_baudrate));
  if (send_fundamental_cmd(UART_SET_BAUDRATE, payload) != LINKWIRE_OK) {
    console_print(fmt::sprintf("change uart transfer baudrate to %d FAIL, restore to baudrate %d.",
                               new_baudrate, baudrate));
    return false;
  }
  ioctl("set baudrate", IoctlArgs{new_baudrate});
  baudrate = new_baudrate;
  return true;
}

bool Linkwire::set_payload_size(long long device_tx_max_payload, long long device_rx_max_payload) {
  if (transport_reliable()) return true;
  if (device_rx_max_payload == 0) device_rx_max_payload = device_tx_max_payload;
  for (long long size : {device_tx_max_payload, device_rx_max_payload})
    if (size < 0 || size > 0xFFFF)
      throw Error(fmt::sprintf("payload size %d cannot be sent", size), "ValueError");
  Bytes payload;
  append_le16(payload, static_cast<std::uint16_t>(device_tx_max_payload));
  append_le16(payload, static_cast<std::uint16_t>(device_rx_max_payload));
  if (send_fundamental_cmd(UART_SET_PAYLOAD_SIZE, payload) != LINKWIRE_OK) {
    console_print("FAILED to change device packet payload size!");
    return false;
  }
  // Crossed over: what the device accepts is what the host may send.
  uart_tx_payload_max_size = static_cast<std::size_t>(device_rx_max_payload);
  uart_rx_payload_max_size = static_cast<std::size_t>(device_tx_max_payload);
  console_print(fmt::sprintf("SUCCESSLY change device packet payload size to: TX:%d, TX:%d",
                             device_tx_max_payload, device_rx_max_payload));
  return true;
}

bool Linkwire::transparent_switch(bool enable) {
  // A reliable transport is transparent from its registration; the device
  // behind it knows no switch.
  if (transport_reliable()) return false;
  // Raw payloads have no retransmission: once the line has damaged a packet
  // in either direction, transparent mode is not trusted on it.
  if (enable && (tx_retry_count != 0 || rx_retry_count != 0)) return false;
  Bytes payload;
  append_le32(payload, enable ? 1 : 0);
  if (send_fundamental_cmd(USP_TRANSPARENT_SWITCH, payload) != LINKWIRE_OK) return false;
  transparent = enable;
  LOG.debug(enable ? "Turn on transparent mode" : "Turn off transparent mode");
  return true;
}

int Linkwire::inquiry_status() {
  if (transport_reliable()) {
    const IoctlValue answer = ioctl("state_inquiry", IoctlArgs{});
    const bool* present = std::get_if<bool>(&answer);
    return present != nullptr && *present ? LINKWIRE_OK : LINKWIRE_DISCONNECT;
  }
  return send_fundamental_cmd(UART_INQUIRY_STATUS);
}

}  // namespace vrdl

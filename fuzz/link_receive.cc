// The link's receive path on arbitrary device output: head search, payload
// reading, device-command handling and the host exchanges that read the
// device's answers, framed and transparent.
//
// Input: byte 0 picks the transport (bits 0-1: framed, transparent,
// reliable) and the operation (bits 2-7); byte 1 picks the payload maxima;
// the rest is what the device sends.
#include <cstddef>
#include <cstdint>

#include "core/clock.h"
#include "core/console.h"
#include "fuzz_support.h"
#include "fuzz_transport.h"
#include "linkwire/linkwire.h"

using namespace vrdl;

namespace {

// Both values keep the link type in the low bits and the packet type from bit 8 up, so they differ
// only in the kind of packet asked for.
constexpr int kProtocol = LINKWIRE_TYPE_VRDL | (UART_PACKET_TYPE_DATA << 8);
constexpr int kIsoProtocol = LINKWIRE_TYPE_VRDL | (UART_PACKET_TYPE_ISO << 8);

// Results are dropped: a refusal by return value is as good as one by exception here, and only a
// foreign exception or a crash counts. The caller keeps `op` in 0 to 24.
void run_operation(Linkwire& link, int op) {
  Bytes buf(4096);
  switch (op) {
    case 0: link.receive_packet_head(0.5); break;
    case 1: {
      const HeadResult h = link.receive_packet_head(0.5);
      // The payload length comes from the device's own head, so it is used only once the head was
      // accepted.
      if (h.status == LINKWIRE_OK) link.receive_payload(h.head.payload_len);
      break;
    }
    case 2: link.receive_fundamental_cmd(0, 0.5); break;
    case 3: link.receive_response(0.5); break;
    case 4: link.receive_device_command(UART_CONNECT, 0.5); break;
    case 5: link.receive_device_command(UART_REPORT_PROTOCOL_INFO, 0.5); break;
    case 6: link.receive_device_command(UART_OPEN_PROTOCOL, 0.5); break;
    case 7: link.receive_device_command(UART_SET_BAUDRATE, 0.5); break;
    case 8: link.receive_device_command(UART_INQUIRY_STATUS, 0.5); break;
    case 9: link.receive_uart_data_packet(0.5); break;
    case 10: link.read_linkwire_payload(buf, buf.size(), kProtocol, 0.5); break;
    case 11: link.receive_uart_iso_data_packet(0.5); break;
    case 12: link.read_linkwire_1_iso_payload(buf, buf.size(), kIsoProtocol, 0.5); break;
    case 13: link.open(0.5); break;
    case 14: link.connect(LINKWIRE_TYPE_VRDL); break;
    case 15: link.change_baudrate(921600); break;
    case 16: link.set_payload_size(512, 512); break;
    case 17: link.transparent_switch(true); break;
    case 18: link.inquiry_status(); break;
    case 19: link.wait_device_not_busy(2); break;
    case 20: link.send_shell_cmd(to_bytes("reset"), 0.5); break;
    case 21: link.tool_connect(to_bytes("tool"), 0.5); break;
    case 22: link.disconnect(); break;
    case 23: link.reboot(10); break;
    // Only 24 gets here. The link is kept across the rounds, so what one reception leaves behind
    // meets the next command.
    default: {
      // Several receptions in a row, as a transfer makes them.
      for (int command : {UART_CONNECT, UART_REPORT_PROTOCOL_INFO, UART_DISCONNECT, UART_SET_PAYLOAD_SIZE,
                          USP_TRANSPARENT_SWITCH, UART_REBOOT}) {
        link.receive_device_command(command, 0.2);
        // 300 is less than two of the four payload maxima, so a read may ask for less than a
        // packet can hold.
        link.read_linkwire_payload(buf, 300, kProtocol, 0.2);
        link.receive_response(0.2);
      }
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // 0 and 3 both give the framed, unreliable link.
  const int mode = data[0] & 3;
  // Byte 0x62 gives mode 2 (reliable) and 24 % 25 = 24, the run of several receptions.
  const int op = (data[0] >> 2) % 25;
  static constexpr std::size_t kMaxima[4] = {1024, 16, 64, 4096};

  // The order of these locals matters: the transport refers to the clock and the link uses the
  // transport, so each must outlive the one declared after it.
  FakeClock fake_clock;
  ScopedClock scoped_clock(fake_clock);
  ScopedConsoleCapture console;
  fuzz::FuzzTransport transport(ByteView(data + 2, size - 2), fake_clock, mode == 2);
  Linkwire link(fuzz::quiet_logger());
  link.interface_register(transport);
  link.load_math_lib(VRDL_BIN_DIR);
  link.loop_hint = [](std::string_view) {};
  if (mode == 1) link.transparent = true;
  // Byte 1 = 0x26 gives a receive maximum of 64, a send maximum of 16 and 3 retries.
  link.uart_rx_payload_max_size = kMaxima[data[1] & 3];
  link.uart_tx_payload_max_size = kMaxima[(data[1] >> 2) & 3];
  // The added 1 keeps the count in 1 to 8, never zero.
  link.retry_count = 1 + ((data[1] >> 4) & 7);
  link.registerd_protocol[LINKWIRE_TYPE_VRDL] = false;
  // Only the operation is covered: an exception from the set-up above escapes as a finding.
  fuzz::tolerate_errors([&] { run_operation(link, op); });
  return 0;
}

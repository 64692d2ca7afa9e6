// The download-mode commands as the command_response target runs them, one
// operation per command, shared with the seed writer so that each seed is
// proven to be a good exchange of the operation it is for.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "cmdlane/cmdlane.h"
#include "core/bytes.h"
#include "core/clock.h"
#include "core/console.h"
#include "fuzz_support.h"
#include "fuzz_transport.h"

namespace vrdl::fuzz {

inline constexpr int kCommandOperations = 16;

// Operations that end with a response record rather than data alone.
inline bool ends_with_response(int op) {
  switch (op) {
    case 1: case 3: case 4: case 5: case 6: case 7: case 12: case 13: case 14: return true;
    default: return false;
  }
}

// Runs operation `op` (0 to kCommandOperations - 1) with `length` data
// bytes where it moves data; its result.
inline bool run_command(Cmdlane_Protocol& dl, int op, std::size_t length) {
  Bytes buf(length, 0x5A);
  Bytes data(length);
  for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  constexpr double kTimeout = 0.5;
  switch (op) {
    case 0: return dl.read_memory(buf, 0x20000000, kTimeout);
    case 1: return dl.write_memory(data, 0x20000000, kTimeout);
    case 2: return dl.read_storage(buf, 0x1000, 0, kTimeout);
    case 3: return dl.write_storage(ByteView(data), 0x1000, 0, kTimeout);
    case 4: return dl.erase_storage(0x1000, 0x10000, 0, kTimeout);
    case 5: return dl.init_storage(0, kTimeout);
    case 6: return dl.set_clock(24000000, kTimeout);
    case 7: return dl.storage_ioctl(3, ByteView(data).first(std::min<std::size_t>(length, 8)), kTimeout);
    case 8: return dl.read_storage_info(1, buf, kTimeout);
    case 9: return dl.read_chipid(buf, kTimeout);
    case 10: return dl.get_cmd_feature(buf, kTimeout);
    case 11: return dl.get_version(buf, kTimeout);
    case 12: return dl.call_function(0x20000001, kTimeout);
    case 13: return dl.switch_function(0x20000001, kTimeout);
    case 14: return dl.disconnect_vrdl(0, 0, kTimeout);
    default: return dl.report_result(buf, kTimeout);
  }
}

// The input's layout (command_response.cc): byte 0 the transport (bits
// 0-1: framed, transparent, reliable) and the command (bits 2-7); byte 1
// the data length (bits 0-1), the writes' chunk size (bits 2-3) and the
// link's payload maxima (bits 4-5); then the device's output.
inline constexpr std::size_t kCommandLengths[4] = {1, 16, 300, 4100};
inline constexpr std::size_t kCommandChunks[4] = {16, 256, 2048, 4096};
inline constexpr std::size_t kCommandMaxima[4] = {16, 64, 1024, 4096};

// Runs the command that `data` (at least 2 bytes) asks for on a fresh
// command object whose device sends the rest of `data`; its result, false
// for a refusal (vrdl::Error).
inline bool run_command_input(const std::uint8_t* data, std::size_t size) {
  const int mode = data[0] & 3;
  const ByteView device(data + 2, size - 2);
  FakeClock fake_clock;
  ScopedClock scoped_clock(fake_clock);
  ScopedConsoleCapture console;
  FuzzTransport transport(device, fake_clock, mode == 2);
  Cmdlane_Protocol dl(quiet_logger());
  dl.interface_register(transport);
  dl.load_math_lib(VRDL_BIN_DIR);
  dl.loop_hint = [](std::string_view) {};
  if (mode == 1) dl.transparent = true;
  dl.retry_count = 2;
  dl.device_buffer_size = kCommandChunks[(data[1] >> 2) & 3];
  dl.uart_rx_payload_max_size = kCommandMaxima[(data[1] >> 4) & 3];
  dl.uart_tx_payload_max_size = kCommandMaxima[(data[1] >> 4) & 3];
  bool ok = false;
  tolerate_errors([&] { ok = run_command(dl, (data[0] >> 2) % kCommandOperations, kCommandLengths[data[1] & 3]); });
  return ok;
}

}  // namespace vrdl::fuzz

// The device's text console on the link: a command line typed until its
// echo comes back, and the escape that switches the console to tool mode.
#include <algorithm>

#include "core/clock.h"
#include "linkwire/linkwire.h"

namespace vrdl {

// ESC, "VRDLT", ESC: the device console takes this sequence as the request
// for tool mode. The simulated device recognises the same bytes.
const std::array<std::uint8_t, 7> Linkwire::kToolEscape = {0x1B, 'V', 'R', 'D', 'L', 'T', 0x1B};

bool Linkwire::send_shell_cmd(ByteView cmd_str, double timeout) {
  // In transparent mode the console is not on the line.
  if (transparent) return true;
  Bytes line(cmd_str.begin(), cmd_str.end());
  line.push_back(0x0A);
  ioctl("discard", IoctlArgs{-1LL});
  const auto start = clock().now();
  for (;;) {
    write_whole(line);
    // Only this read is searched: the echo must arrive whole within it.
    Bytes got = read(10000, 0.2);
    if (!got.empty() && std::search(got.begin(), got.end(), cmd_str.begin(), cmd_str.end()) != got.end()) {
      clock().sleep_for(seconds(0.1));
      return true;
    }
    if (clock().seconds_since(start) > timeout) return false;
  }
}

bool Linkwire::tool_connect(ByteView cmd_str, double timeout) {
  if (transfer_handle != nullptr && transfer_handle->connect_type() == "BLUETOOTH") return true;
  Bytes line(kToolEscape.begin(), kToolEscape.end());
  line.insert(line.end(), cmd_str.begin(), cmd_str.end());
  line.push_back(0x0A);
  ioctl("discard", IoctlArgs{-1LL});
  const auto start = clock().now();
  for (;;) {
    write_whole(line);
    if (receive_response(0.5) == LINKWIRE_OK) return true;
    if (clock().seconds_since(start) > timeout) return false;
  }
}

}  // namespace vrdl

// The download-mode commands on arbitrary device output: the responses and
// the data that each of the sixteen commands reads back, framed, transparent
// and on a reliable transport, with chunked writes of several chunks. The
// input's layout is in command_ops.h.
//
// Beyond the sanitizers: in transparent mode, where the device's bytes are
// the payloads themselves, a command that ends with a response may succeed
// only when a good response record (magic 0xAA, status 0) is among them.
// (Framed, a record may come split over several packets.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "command_ops.h"

using namespace vrdl;

namespace {

bool holds_good_response(ByteView device) {
  for (std::size_t i = 0; i + 4 <= device.size(); ++i)
    if (device[i] == CMDLANE_RESPONSE_MAGIC && device[i + 3] == VRDL_STATUS_OK) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool ok = fuzz::run_command_input(data, size);
  const bool transparent = (data[0] & 3) == 1;
  const int op = (data[0] >> 2) % fuzz::kCommandOperations;
  if (ok && transparent && fuzz::ends_with_response(op) && !holds_good_response(ByteView(data + 2, size - 2)))
    std::abort();
  return 0;
}

// The USB mode switch on arbitrary status replies: the two 13-byte replies
// that vrdl_protocol_switch reads after the download and the run command,
// and writes that the transport takes only in part.
//
// Input: byte 0: bits 0-1 the write that comes up short (0 none, 1 the
// download block, 2 the stub, 3 the run block), bits 2-7 the stub's length
// (1 to 64 words); the rest is what the device answers, read 13 bytes at a
// time.
//
// Beyond the sanitizers: the switch succeeds exactly when every write was
// whole and both replies are good ("USBS", status 0), and the run command
// goes out only after a whole download and a good reply to it: a failed
// download is never run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/clock.h"
#include "fuzz_support.h"
#include "fuzz_transport.h"
#include "modeflip/modeflip.h"

using namespace vrdl;

namespace {

// Plays back the replies and keeps what was written; write number `short_write`
// (1-based; 0 for none) takes one byte less than it was given.
class SwitchTransport : public fuzz::FuzzTransport {
 public:
  SwitchTransport(ByteView replies, FakeClock& clock, int short_write)
      : FuzzTransport(replies, clock, true), short_write_(short_write) {}
  long long write(ByteView data) override {
    writes.emplace_back(data.begin(), data.end());
    const auto n = static_cast<long long>(data.size());
    return static_cast<int>(writes.size()) == short_write_ ? n - 1 : n;
  }
  std::vector<Bytes> writes;

 private:
  int short_write_;
};

bool good_reply(ByteView replies, std::size_t at) {
  if (replies.size() < at + kStatusReplySize) return false;
  const ByteView r = replies.subspan(at, kStatusReplySize);
  return r[0] == 'U' && r[1] == 'S' && r[2] == 'B' && r[3] == 'S' && r[12] == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int short_write = data[0] & 3;
  Bytes stub(4 * (1 + (data[0] >> 2)));
  for (std::size_t i = 0; i < stub.size(); ++i) stub[i] = static_cast<std::uint8_t>(i * 13 + 1);
  const ByteView replies(data + 1, size - 1);

  FakeClock fake_clock;
  ScopedClock scoped_clock(fake_clock);
  SwitchTransport usb(replies, fake_clock, short_write);
  bool ok = false;
  fuzz::tolerate_errors(
      [&] { ok = vrdl_protocol_switch(usb, fuzz::quiet_logger(), stub, 0x20000000, 0x20000001); });

  const bool download_ok = short_write != 1 && short_write != 2 && good_reply(replies, 0);
  const bool run_sent = std::any_of(usb.writes.begin(), usb.writes.end(), [](const Bytes& w) {
    return w.size() == kCommandBlockSize && w[16] == kSubcodeRun;
  });
  if (run_sent && !download_ok) std::abort();
  if (ok != (download_ok && short_write != 3 && good_reply(replies, kStatusReplySize))) std::abort();
  return 0;
}

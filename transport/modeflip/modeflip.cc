#include "modeflip/modeflip.h"

#include <fmt/printf.h>

#include <algorithm>
#include <array>
#include <string>

#include "core/clock.h"
#include "core/error.h"

namespace vrdl {
namespace {

constexpr std::uint8_t kVendorOpcode = 0xCD;
constexpr std::uint8_t kCommandLength = 16;
constexpr std::array<std::uint8_t, 4> kCommandSignature{'U', 'S', 'B', 'C'};
constexpr std::array<std::uint8_t, 4> kStatusSignature{'U', 'S', 'B', 'S'};
constexpr std::size_t kStatusByte = 12;

// The device needs a moment after the run command before it answers as the
// stub.
constexpr double kSettleSeconds = 0.05;

std::string hex_of(ByteView data) {
  std::string out;
  for (auto b : data) out += fmt::sprintf("%02X", b);
  return out;
}

// The transport's read waits this long for a status reply.
constexpr double kReplyWaitSeconds = 1.0;

// A failed step: logged, and told to the caller when it asks.
bool failed(Logger& log, std::string* why, const std::string& what) {
  log.error("USB mode switch: " + what);
  if (why) *why = what;
  return false;
}

// A write that did not take the whole buffer is a failed step.
bool write_whole(Transport& usb_op, Logger& log, std::string* why, ByteView data, const char* what) {
  long long sent = usb_op.write(data);
  if (sent == static_cast<long long>(data.size())) return true;
  return failed(log, why, fmt::sprintf("the %s write sent %d of %d bytes", what, sent, data.size()));
}

// The reply must be a whole status block that reports success. No reply at
// all, a reply that is no status block and a refusal are told apart: the
// operator acts differently on each.
bool status_ok(Transport& usb_op, Logger& log, std::string* why, const char* what) {
  Bytes reply = usb_op.read(kStatusReplySize, kReplyWaitSeconds);
  if (reply.empty())
    return failed(log, why, fmt::sprintf("no answer from the device to the %s command within %g s", what,
                                         kReplyWaitSeconds));
  if (reply.size() != kStatusReplySize ||
      !std::equal(kStatusSignature.begin(), kStatusSignature.end(), reply.begin()))
    return failed(log, why, fmt::sprintf("bad status reply to %s command: [%s]", what, hex_of(reply)));
  if (reply[kStatusByte] != 0)
    return failed(log, why, fmt::sprintf("the device refused the %s command with status %d", what,
                                         reply[kStatusByte]));
  return true;
}

}  // namespace

void ExtCmdParam(unsigned subcode, std::uint32_t length, std::uint32_t addr, MutableByteView ret, Logger& /*log*/) {
  if (ret.size() < kCommandBlockSize) {
    throw Error(fmt::sprintf("ExtCmdParam: ret holds %d bytes, a command block needs %d", ret.size(),
                             kCommandBlockSize),
                "IndexError");
  }
  std::fill(ret.begin(), ret.begin() + kCommandBlockSize, std::uint8_t{0});
  std::copy(kCommandSignature.begin(), kCommandSignature.end(), ret.begin());
  // The length goes in twice, here and again at byte 20 inside the vendor command, which starts at
  // byte 15. A length of 0x1234 is stored as 34 12 00 00.
  put_le32(&ret[8], length);
  ret[14] = kCommandLength;
  ret[15] = kVendorOpcode;
  ret[16] = static_cast<std::uint8_t>(subcode & 0xFF);
  put_le32(&ret[20], length);
  put_le32(&ret[24], addr);
}

bool vrdl_protocol_switch(Transport& usb_op, Logger& log, ByteView vrdls_data, std::uint32_t download_addr,
                          std::uint32_t run_addr, std::string* why) {
  log.debug(fmt::sprintf("modeflip %x", vrdls_data.size()));
  std::array<std::uint8_t, kCommandBlockSize> buffer{};
  ExtCmdParam(kSubcodeDownload, static_cast<std::uint32_t>(vrdls_data.size()), download_addr, buffer, log);
  // Bulk-Only Transport order: command block, data, status.
  if (!write_whole(usb_op, log, why, buffer, "download block")) return false;
  if (!write_whole(usb_op, log, why, vrdls_data, "stub")) return false;
  if (!status_ok(usb_op, log, why, "download")) return false;
  ExtCmdParam(kSubcodeRun, 0, run_addr, buffer, log);
  if (!write_whole(usb_op, log, why, buffer, "run block")) return false;
  if (!status_ok(usb_op, log, why, "run")) return false;
  clock().sleep_for(seconds(kSettleSeconds));
  return true;
}

}  // namespace vrdl

// The USB download-mode switch: loads a download-mode stub into the memory of
// a device attached over USB and starts it, with two vendor commands in the
// 31-byte command block of the mass-storage Bulk-Only Transport. Blocks go
// out through the transport's write and the device's 13-byte status replies
// come back through its read, so the transport's receive thread must run.
#pragma once

#include <cstdint>
#include <string>

#include "core/bytes.h"
#include "iface/transport.h"
#include "logger/logger.h"

namespace vrdl {

// Size of a command block and of a status reply.
inline constexpr std::size_t kCommandBlockSize = 31;
inline constexpr std::size_t kStatusReplySize = 13;

// Vendor subcodes: store the data that follows at `addr`; run the code at `addr`.
inline constexpr std::uint8_t kSubcodeDownload = 0x13;
inline constexpr std::uint8_t kSubcodeRun = 0x20;

// Fills the first 31 bytes of `ret` with the command block for `subcode`
// (low eight bits), `length` and `addr` (little-endian); every other byte is
// 0, so one buffer can be refilled without stale bytes. `log` is not used.
// Throws Error (kind "IndexError") when `ret` is shorter than 31 bytes.
void ExtCmdParam(unsigned subcode, std::uint32_t length, std::uint32_t addr, MutableByteView ret, Logger& log);

// Sends the download block, `vrdls_data` in one write, then reads the status
// reply; then the run block for `run_addr` and its reply; then waits 50 ms.
// Returns true when every write was whole and both replies are 13-byte status
// blocks with the signature "USBS" and status 0; otherwise logs the failing
// step and returns false at once, so a failed download is never run. `why`
// (when given) then receives what happened: a short write, no answer within
// the reply's second, a reply that is no status block, or a refusal with the
// status the device gave.
// Failures of the transport ("NO USB DEVICE CONNECTED", "DEVICE DISCONNECT",
// "NO OUTPUT DATA" for an empty stub) pass out unchanged.
bool vrdl_protocol_switch(Transport& usb_op, Logger& log, ByteView vrdls_data, std::uint32_t download_addr,
                          std::uint32_t run_addr, std::string* why = nullptr);

}  // namespace vrdl

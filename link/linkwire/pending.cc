// Device-command handlers, protocol open and link settings that are not
// built yet. Each refuses (false) and logs why, so that a script or a device
// that reaches one fails visibly instead of appearing to succeed.
#include <fmt/printf.h>

#include "linkwire/linkwire.h"

namespace vrdl {

namespace {
bool refuse(Logger& log, const char* what) {
  log.warning(fmt::sprintf("link operation %s is not available", what));
  return false;
}
}  // namespace

bool Linkwire::device_connect(const std::optional<Bytes>&) { return refuse(LOG, "device_connect"); }
bool Linkwire::device_disconnect(const std::optional<Bytes>&) { return refuse(LOG, "device_disconnect"); }
bool Linkwire::device_open_protocol(const std::optional<Bytes>&) { return refuse(LOG, "device_open_protocol"); }
bool Linkwire::device_change_baudrate(const std::optional<Bytes>&) { return refuse(LOG, "device_change_baudrate"); }
bool Linkwire::device_inquiry(const std::optional<Bytes>&) { return refuse(LOG, "device_inquiry"); }
bool Linkwire::open_protocol(int) { return refuse(LOG, "open_protocol"); }
bool Linkwire::change_baudrate(long long) { return refuse(LOG, "change_baudrate"); }
bool Linkwire::set_payload_size(long long, long long) { return refuse(LOG, "set_payload_size"); }
bool Linkwire::transparent_switch(bool) { return refuse(LOG, "transparent_switch"); }

}  // namespace vrdl

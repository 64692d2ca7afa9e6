#include "devsim/layers.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/error.h"
#include "devsim/sim_device.h"

namespace vrdl::devsim {

// Layers without storage inherit this, so a request for a dump fails with an Error and no file is
// created.
void DeviceLayer::dump_storage(const std::string& path) {
  throw Error(fmt::format("cannot dump storage to {}: the device layer keeps no storage", path), "ValueError");
}

void DeviceLayer::load_storage(const std::string& path) {
  throw Error(fmt::format("cannot load storage from {}: the device layer keeps no storage", path), "ValueError");
}

namespace {

// Holds no state: its callbacks capture the device pointer and not the layer, so they stay valid
// after the layer is gone.
class EchoLayer : public DeviceLayer {
 public:
  void attach(SimDevice& device) override {
    SimDevice* d = &device;
    device.on_protocol(LINKWIRE_TYPE_VRDL, [d](const Frame& frame) -> std::optional<int> {
      // Packs type and command into one number, which send_data takes apart again: type 2 with
      // command 5 gives 0x205.
      const int word = frame.protocol() * 256 + frame.command();
      Bytes payload = frame.payload;
      // Queued, not sent here, because the acknowledgement goes out only after this handler
      // returns. The host then sees the acknowledgement first and the echo second. The action has
      // its own copy of the payload and does not depend on the frame's lifetime.
      d->after_ack([d, word, payload] { d->send_payload(word, payload); });
      return LINKWIRE_OK;
    });
    // Transparent bytes belong to no packet, so they go back unframed and with no acknowledgement.
    device.on_raw([d](ByteView bytes) { d->send_raw(bytes); });
  }
};

}  // namespace

std::unique_ptr<DeviceLayer> make_echo_layer(const LayerOptions& /*options*/) { return std::make_unique<EchoLayer>(); }

}  // namespace vrdl::devsim

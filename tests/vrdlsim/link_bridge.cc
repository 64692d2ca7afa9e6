#include "vrdlsim/link_bridge.h"

#include "linkwire/linkwire_defs.h"

namespace vrdl::vrdlsim {

namespace {
constexpr int kVrdlProtocol = LINKWIRE_TYPE_VRDL << 8;
}

LinkBridge::LinkBridge(devsim::SimDevice& link, DownloadDevice& device) : link_(link), device_(device) {
  link_.on_protocol(LINKWIRE_TYPE_VRDL, [this](const devsim::Frame& frame) -> std::optional<int> {
    std::vector<Reply> replies = device_.feed(frame.payload);
    // The answer must follow the acknowledgement on the wire: the host is
    // still waiting for that when the device has its answer ready.
    if (!replies.empty()) link_.after_ack([this, replies = std::move(replies)] { answer(replies); });
    return LINKWIRE_OK;
  });
  link_.on_raw([this](ByteView bytes) { answer(device_.feed(bytes)); });
  link_.on_reset([this] { device_.reset_stream(); });
  link_.on_disconnect([this] { device_.reset_stream(); });
}

LinkBridge::~LinkBridge() {
  link_.on_disconnect({});
  link_.on_reset({});
  link_.on_raw({});
  link_.on_protocol(LINKWIRE_TYPE_VRDL,
                    [](const devsim::Frame&) -> std::optional<int> { return LINKWIRE_OK; });
}

void LinkBridge::answer(const std::vector<Reply>& replies) {
  for (const auto& r : replies) {
    // Framed: packets of the device's transmit size; transparent: raw.
    link_.send_payload(kVrdlProtocol, r.data);
    if (r.response) {
      const auto image = r.response->encode();
      link_.send_payload(kVrdlProtocol, image);
    }
    if (r.event != Event::none) {
      events_.push_back(r.event);
      if (event_hook_) event_hook_(r.event);
    }
  }
}

}  // namespace vrdl::vrdlsim

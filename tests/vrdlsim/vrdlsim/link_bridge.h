// LinkBridge: carries a DownloadDevice over the simulated device's link, so
// that host code talks to the download-mode layer through a real link:
//
//   Framed: the payload of every intact data packet of protocol type 8 that
//   the device's link accepts goes to the DownloadDevice. Once the packet's
//   acknowledgement is queued, each reply goes back as the device transfers
//   payloads: its data as data packets of protocol type 8, all full (the
//   device's transmit payload size) but the last, then its response, when
//   there is one, as one 4-byte packet. The host acknowledges these as it
//   reads them.
//
//   Transparent: the host's raw bytes go to the DownloadDevice as they come
//   and the replies go back raw. The device's link keeps recognising framed
//   fundamental commands among them (the switch back to framing).
//
// A reset or disconnect of the device's link drops a partial command record
// or data phase, as a device that restarts would.
//
// Everything runs in the thread that delivers the host's bytes (the host's
// own write, for FakeTransport). The link and the device must outlive the
// bridge; the bridge must be destroyed before either.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "devsim/fake_transport.h"
#include "devsim/sim_device.h"
#include "vrdlsim/download_device.h"

namespace vrdl::vrdlsim {

class LinkBridge {
 public:
  LinkBridge(devsim::SimDevice& link, DownloadDevice& device);
  // Detaches: protocol 8 packets are acknowledged and dropped again, and raw
  // bytes are only recorded.
  ~LinkBridge();
  LinkBridge(const LinkBridge&) = delete;
  LinkBridge& operator=(const LinkBridge&) = delete;

  // What the device did besides answering (call, switch, finish), in order.
  const std::vector<Event>& events() const { return events_; }
  // Runs for each such event once the reply that carries it has been sent
  // (queued on the line): a device that starts new code drops its link
  // only after its answer is out.
  void on_event(std::function<void(Event)> hook) { event_hook_ = std::move(hook); }

 private:
  void answer(const std::vector<Reply>& replies);

  devsim::SimDevice& link_;
  DownloadDevice& device_;
  std::vector<Event> events_;
  std::function<void(Event)> event_hook_;
};

// The whole simulated device for host-side tests, in construction order: the
// in-process transport, the device's link layer on it, the download-mode
// layer and the bridge between them.
struct BridgedDevice {
  explicit BridgedDevice(Config config = {}, devsim::DeviceConfig link_config = {})
      : link(transport, std::move(link_config)), device(std::move(config)), bridge(link, device) {}

  devsim::FakeTransport transport;
  devsim::SimDevice link;
  DownloadDevice device;
  LinkBridge bridge;
};

}  // namespace vrdl::vrdlsim

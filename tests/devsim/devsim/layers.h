// The layers of the simulated device above its link, as vrdl-devsim composes
// them: one layer runs in download mode (protocol type 8). A layer installs
// itself through the device's hooks (on_protocol, on_raw, on_reset) and may
// keep storage that the program writes out on exit.
//
// Adding a layer: a class deriving from DeviceLayer and one entry in
// device_layers() (layers.cc).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vrdl::devsim {

class SimDevice;

class DeviceLayer {
 public:
  virtual ~DeviceLayer() = default;
  // Installs the layer on `device`, which outlives the layer's use.
  virtual void attach(SimDevice& device) = 0;
  // True once the host ended the download session through this layer (the
  // download layer: a transaction finish), which counts as a disconnect.
  virtual bool session_ended() const { return false; }
  // True when the layer keeps storage that dump_storage writes.
  virtual bool has_storage() const { return false; }
  // Writes the storage to `path`. Throws Error naming the file when it
  // cannot be written, or when the layer keeps no storage.
  virtual void dump_storage(const std::string& path);
};

struct LayerKind {
  std::string name;
  std::string about;
  std::function<std::unique_ptr<DeviceLayer>()> make;
};

// The layers on offer; the first is the default.
const std::vector<LayerKind>& device_layers();
// The layer named `name`, or null.
const LayerKind* find_layer(const std::string& name);

// Download: the download-mode device model (vrdlsim::DownloadDevice) over the
// link: memory, storage partition 0 of 4 MiB (erased to 0xFF), feature
// bitmap, device information (an 8 KiB receive buffer), chip id 11 22 33 44,
// flash ID table and firmware check.
// Running code (call or switch to a stub the host loaded into memory) drops
// the link once the answer is out: the device is back at 115200 with the
// link down, and the stub answers the host's connect. A transaction finish
// ends the session (session_ended). dump_storage writes partition 0 whole.
std::unique_ptr<DeviceLayer> make_download_layer();

// Echo: download mode answers each data packet by sending its payload back
// as data packets of the same protocol word (after the acknowledgement, at
// the device's transmit maximum); in transparent mode it returns the raw
// bytes as they come. A stand-in for the download-mode model in link tests.
std::unique_ptr<DeviceLayer> make_echo_layer();

}  // namespace vrdl::devsim

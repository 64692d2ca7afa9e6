// The layers that vrdl-devsim offers above the simulated device's link: the
// download-mode model (vrdlsim::DownloadDevice) carried by the link bridge,
// and the echo layer of the link's own tests.
//
// Adding a layer: a class deriving from devsim::DeviceLayer and one entry in
// device_layers() (program_layers.cc).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devsim/layers.h"

namespace vrdl::devsim {

struct LayerKind {
  std::string name;
  std::string about;
  std::function<std::unique_ptr<DeviceLayer>(const LayerOptions&)> make;
};

// The layers on offer; the first is the default.
const std::vector<LayerKind>& device_layers();
// The layer named `name`, or null.
const LayerKind* find_layer(const std::string& name);

// Download: the download-mode device model (vrdlsim::DownloadDevice) over the
// link: memory, storage partition 0 of 4 MiB (erased to 0xFF), feature
// bitmap, device information (an 8 KiB receive buffer), chip id 11 22 33 44,
// flash ID table and firmware check. The chip type and ROM version that its
// device information reports come from `options` (else 0x3101 and 0x02).
// Running code (call or switch to a stub the host loaded into memory) drops
// the link once the answer is out: the device is back at 115200 with the
// link down, and the stub answers the host's connect. A transaction finish
// ends the session (session_ended). dump_storage writes partition 0 whole;
// load_storage fills it from its start, for this board and every next one.
// The commands themselves are counted, not kept: a device that serves many
// long runs holds no more than one board's memory and storage. The trace reports each write data
// phase: memory writes (a stub, the flash ID table) with address, length
// and CRC-32, storage writes and ioctls with their partition or mode.
std::unique_ptr<DeviceLayer> make_download_layer(const LayerOptions& options = {});

}  // namespace vrdl::devsim

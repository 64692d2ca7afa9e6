// The layers of the simulated device above its link: one layer runs in
// download mode (protocol type 8). A layer installs itself through the
// device's hooks (on_protocol, on_raw, on_reset) and may keep storage that
// the program writes out on exit. The download-mode model's layer and the
// list that vrdl-devsim offers live above the link, in vrdlsim
// (vrdlsim/program_layers.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
  // Fills the storage from the start with the bytes of `path` (what the
  // device held before the host came: data to keep or to clear). Throws
  // Error naming the file when it cannot be read or is larger than the
  // storage, or when the layer keeps no storage.
  virtual void load_storage(const std::string& path);
  // Back to the state the layer started in, as the next board on a line
  // meets the host: the storage as load_storage filled it (else erased),
  // nothing else of the board before, the session not ended.
  virtual void next_board() {}
  // Where the layer reports what it does (the program's --trace); empty: nowhere.
  virtual void set_trace(std::function<void(std::string_view)> /*hook*/) {}
};

// What the device reports of itself in download mode; unset: the defaults.
struct LayerOptions {
  std::optional<std::uint16_t> chip_type;
  std::optional<std::uint8_t> rom_version;  // the device information's software version
};

// Echo: download mode answers each data packet by sending its payload back
// as data packets of the same protocol word (after the acknowledgement, at
// the device's transmit maximum); in transparent mode it returns the raw
// bytes as they come. A stand-in for the download-mode model in link tests.
std::unique_ptr<DeviceLayer> make_echo_layer(const LayerOptions& options = {});

}  // namespace vrdl::devsim

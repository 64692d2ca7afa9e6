#include "vrdlsim/program_layers.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/error.h"
#include "devsim/sim_device.h"
#include "vrdlsim/download_device.h"
#include "vrdlsim/link_bridge.h"

namespace vrdl::devsim {

namespace {

class DownloadLayer : public DeviceLayer {
 public:
  explicit DownloadLayer(const LayerOptions& options) : options_(options), device_(device_config(options)) {
    observe_writes();
  }
  void set_trace(std::function<void(std::string_view)> hook) override { trace_ = std::move(hook); }
  void load_storage(const std::string& path) override {
    std::ifstream in(path, std::ios::binary);
    if (!in)
      throw Error(fmt::format("cannot read storage image {}: {}", path, std::strerror(errno)), "IOError");
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw Error(fmt::format("cannot read storage image {}", path), "IOError");
    vrdlsim::SparseMemory& storage = device_.partition(0);
    if (data.size() > storage.size())
      throw Error(fmt::format("storage image {} holds {} bytes, the storage only {}", path, data.size(),
                              storage.size()),
                  "ValueError");
    storage.write(0, data);
    loaded_ = std::move(data);
  }
  void next_board() override {
    // In place: the bridge keeps its reference to the device.
    device_ = vrdlsim::DownloadDevice(device_config(options_));
    observe_writes();
    if (!loaded_.empty()) device_.partition(0).write(0, loaded_);
    ended_ = false;
  }
  void attach(SimDevice& device) override {
    bridge_ = std::make_unique<vrdlsim::LinkBridge>(device, device_);
    SimDevice* d = &device;
    bridge_->on_event([this, d](vrdlsim::Event e) {
      if (e == vrdlsim::Event::called || e == vrdlsim::Event::switched) d->reset();
      if (e == vrdlsim::Event::finished) ended_ = true;
    });
  }
  bool session_ended() const override { return ended_; }
  bool has_storage() const override { return true; }
  void dump_storage(const std::string& path) override {
    vrdlsim::SparseMemory& storage = device_.partition(0);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) {
      // In blocks: the sparse storage makes each one on demand.
      constexpr std::size_t kBlock = 64 * 1024;
      for (std::uint64_t at = 0; at < storage.size() && out; at += kBlock) {
        const Bytes block =
            storage.read(at, static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, storage.size() - at)));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
      }
      out.flush();
    }
    if (!out)
      throw Error(fmt::format("cannot write storage dump {}: {}", path, std::strerror(errno)), "IOError");
  }

 private:
  void observe_writes() {
    device_.on_write([this](const CMDLANE_CMD_PACKET_T& cmd, ByteView data, std::uint8_t status) {
      if (!trace_) return;
      const char* result = status == VRDL_STATUS_OK ? "ok" : "refused";
      if (cmd.vrdl_cmd == VRDL_WRITE_MEMORY) {
        trace_(fmt::format("memory write 0x{:08x}, {} bytes, CRC-32 0x{:08x}: {}", cmd.data_address,
                           data.size(), crc32_of(data), result));
      } else if (cmd.vrdl_cmd == VRDL_WRITE_STORAGE) {
        trace_(fmt::format("storage write partition {} 0x{:08x}, {} bytes: {}", cmd.cmd_para,
                           cmd.data_address, data.size(), result));
      } else {
        trace_(fmt::format("storage ioctl mode {}, {} bytes: {}", cmd.cmd_para, data.size(), result));
      }
    });
  }
  static std::uint32_t crc32_of(ByteView data) {
    return static_cast<std::uint32_t>(::crc32(0L, data.data(), static_cast<uInt>(data.size())));
  }
  static vrdlsim::Config device_config(const LayerOptions& options) {
    vrdlsim::Config c;
    if (options.chip_type) c.device_info.chip_type = *options.chip_type;
    if (options.rom_version) c.device_info.software_version = *options.rom_version;
    // A stub with an 8 KiB receive buffer: the host writes in chunks of
    // that size (two 4096-byte packets), as it would to a real stub.
    c.device_info.buffer_length = kReceiveBuffer;
    c.record_commands = false;
    return c;
  }
  static constexpr std::uint32_t kReceiveBuffer = 8192;

  const LayerOptions options_;
  vrdlsim::DownloadDevice device_;
  Bytes loaded_;  // what load_storage filled the storage with
  std::function<void(std::string_view)> trace_;
  std::atomic<bool> ended_{false};
  // Made by attach(); it must go before the link it is attached to, so the
  // program makes the layer after the device.
  std::unique_ptr<vrdlsim::LinkBridge> bridge_;
};

}  // namespace

std::unique_ptr<DeviceLayer> make_download_layer(const LayerOptions& options) {
  return std::make_unique<DownloadLayer>(options);
}

const std::vector<LayerKind>& device_layers() {
  static const std::vector<LayerKind> layers = {
      {"download", "the download-mode device with memory and storage",
       [](const LayerOptions& o) { return make_download_layer(o); }},
      {"echo", "download mode sends every payload back",
       [](const LayerOptions& o) { return make_echo_layer(o); }},
  };
  return layers;
}

const LayerKind* find_layer(const std::string& name) {
  for (const auto& k : device_layers())
    if (k.name == name) return &k;
  return nullptr;
}

}  // namespace vrdl::devsim

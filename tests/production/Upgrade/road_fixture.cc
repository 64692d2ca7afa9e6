/*
 * Runs a Production against a simulated device in one process and keeps records for the tests to
 * check. Bytes pass from the transport, through the mode-switch gate when there is one, to the
 * link, and the bridge joins that link to the download-mode device. Callbacks append trace lines,
 * write sizes or library messages under a mutex, and the getters return copies taken under the
 * same lock.
 */
#include "road_fixture.h"

#include <fmt/format.h>

#include <stdexcept>

#include "cmdlane/cmdlane_defs.h"
#include "host/default_errors.h"

namespace vrdl::upgradetest {

// A partly filled read costs the whole time-out too: 3 of 10 bytes at 1.0 s moves the clock by a
// full second.
Bytes ClockedTransport::read(std::size_t read_bytes, double timeout) {
  Bytes got = FakeTransport::read(read_bytes, timeout);
  if (got.size() < read_bytes) clock_.advance(seconds(timeout));
  return got;
}

RoadDevice::RoadDevice(Kind kind, FakeClock& clock, vrdlsim::Config config)
    : transport(kind != kSerial, clock), device(std::move(config)) {
  // Real waits stay short: the fake clock carries the time-outs.
  transport.set_time_scale(0.001);
  devsim::DeviceConfig link_config;
  link_config.transparent_at_reset = kind != kSerial;
  auto note = [this](std::string_view line) {
    std::lock_guard<std::mutex> l(mu_);
    trace_.emplace_back(line);
  };
  if (kind == kUsb) {
    gate = std::make_unique<devsim::UsbBootGate>(transport);
    gate->set_trace(note);
    link = std::make_unique<devsim::SimDevice>(*gate, link_config);
    // Here link->reset() restarts the simulated link; the link.reset() in the destructor destroys
    // it instead. The link is looked up when the switch happens, by which time it exists.
    gate->on_switch([this](ByteView, std::uint32_t, std::uint32_t) { link->reset(); });
  } else {
    link = std::make_unique<devsim::SimDevice>(transport, link_config);
  }
  link->set_trace(note);
  bridge = std::make_unique<vrdlsim::LinkBridge>(*link, device);
  bridge->on_event([this](vrdlsim::Event e) {
    if (e == vrdlsim::Event::called || e == vrdlsim::Event::switched) link->reset();
  });
  device.on_write([this](const CMDLANE_CMD_PACKET_T& cmd, ByteView data, std::uint8_t) {
    std::lock_guard<std::mutex> l(mu_);
    if (cmd.vrdl_cmd == VRDL_WRITE_STORAGE) storage_writes_.push_back(data.size());
  });
}

RoadDevice::~RoadDevice() {
  // The callbacks lock mu_ and append to trace_, which are declared last and so would be destroyed
  // first. Taking the users down here, outermost layer first, keeps both alive until no link or
  // gate is left to call back.
  bridge.reset();
  link.reset();
  gate.reset();
}

vrdlsim::Config RoadDevice::package_chip() {
  vrdlsim::Config c;
  c.device_info.chip_type = static_cast<std::uint16_t>(testpkg::kRomChipType);
  c.device_info.software_version = static_cast<std::uint8_t>(testpkg::kRomVersion);
  c.device_info.buffer_length = 8192;
  return c;
}

std::vector<std::string> RoadDevice::trace() const {
  std::lock_guard<std::mutex> l(mu_);
  return trace_;
}

std::string RoadDevice::first_connect() const {
  for (const std::string& line : trace())
    if (line == "connect magic" || line == "host connect") return line;
  return "";
}

std::vector<std::size_t> RoadDevice::storage_write_sizes() const {
  std::lock_guard<std::mutex> l(mu_);
  return storage_writes_;
}

std::optional<std::string> swrite_mismatch(const VrdlCmdList& list, vrdlsim::DownloadDevice& device, int* swrites) {
  int seen = 0;
  std::optional<std::string> mismatch;
  for (const CmdLine& line : list) {
    if (std::get<std::string>(line[0]) != "swrite") continue;
    ++seen;
    // Counting goes on after the first mismatch so that swrites gets the total; the comparison
    // stops there.
    if (mismatch) continue;
    // Base 0 follows the prefix: 0x1000 gives 4096 and 0 gives zero. Parsing stays outside the
    // try, so a number too large is not reported as a partition the device lacks.
    const auto start = std::stoull(std::get<std::string>(line[1]), nullptr, 0);
    const auto part = static_cast<std::uint16_t>(std::stoul(std::get<std::string>(line[2]), nullptr, 0));
    const Bytes& data = std::get<Bytes>(line[3]);
    try {
      vrdlsim::SparseMemory& storage = device.partition(part);
      if (!storage.contains(start, data.size())) {
        mismatch = fmt::format("swrite at {:#x} ({} bytes) lies outside partition {} ({} bytes)", start, data.size(),
                               part, storage.size());
      } else if (storage.read(start, data.size()) != data) {
        mismatch = fmt::format("swrite at {:#x} ({} bytes): partition {} holds other data", start, data.size(), part);
      }
    } catch (const std::out_of_range&) {
      mismatch = fmt::format("swrite at {:#x}: the device has no partition {}", start, part);
    }
  }
  if (swrites) *swrites = seen;
  return mismatch;
}

LibrarySink::LibrarySink() { packkit::tomewell().set_sink(&LibrarySink::on_message, &LibrarySink::on_progress, this); }
// The library was given a raw pointer to this object, so it is withdrawn before the object goes.
LibrarySink::~LibrarySink() { packkit::tomewell().set_sink(nullptr, nullptr, nullptr); }

std::vector<LibrarySink::Message> LibrarySink::seen() const {
  std::lock_guard<std::mutex> l(mu_);
  return seen_;
}

std::vector<std::string> LibrarySink::texts_at(int level) const {
  std::vector<std::string> out;
  for (const Message& m : seen())
    if (m.level == level) out.push_back(m.text);
  return out;
}

std::vector<int> LibrarySink::progress() const {
  std::lock_guard<std::mutex> l(mu_);
  return progress_;
}

void LibrarySink::on_message(void* user, int level, int device_index, const char* text, int length) {
  auto* self = static_cast<LibrarySink*>(user);
  std::lock_guard<std::mutex> l(self->mu_);
  // The text is copied by its given length, so the record needs no terminator and does not depend
  // on the library's buffer afterwards.
  self->seen_.push_back({level, device_index, std::string(text, static_cast<std::size_t>(length))});
}

void LibrarySink::on_progress(void* user, int /*device_index*/, int percent) {
  auto* self = static_cast<LibrarySink*>(user);
  std::lock_guard<std::mutex> l(self->mu_);
  self->progress_.push_back(percent);
}

std::unique_ptr<Production> RoadTest::loaded(const fs::path& pkg, int device_index) {
  auto p = std::make_unique<Production>(pkg.string(), device_index, *log_);
  p->error_info = default_error_table();
  p->InitMaker(packkit::tomewell_path());
  return p;
}

}  // namespace vrdl::upgradetest

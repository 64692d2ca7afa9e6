// What the upgrade-road tests share: the simulated device in process (its
// link, download-mode layer and, for a USB device, the gate that answers the
// USB mode switch first) on a transport whose short reads move the fake
// clock, so that connect and protocol time-outs pass without real waiting;
// a thread-safe record of what reaches the firmware-script library; and
// Production objects on packages of the shared test package.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "devsim/fake_transport.h"
#include "devsim/sim_device.h"
#include "devsim/usb_boot_gate.h"
#include "production_fixture.h"
#include "testpkg/config_items.h"
#include "vrdlsim/download_device.h"
#include "vrdlsim/link_bridge.h"

namespace vrdl::upgradetest {

// A FakeTransport whose short reads advance `clock` by the read's time-out.
class ClockedTransport : public devsim::FakeTransport {
 public:
  ClockedTransport(bool reliable, FakeClock& clock) : FakeTransport(reliable), clock_(clock) {}
  Bytes read(std::size_t read_bytes, double timeout = 1.0) override;

 private:
  FakeClock& clock_;
};

// The device as the road meets it. Serial: download mode over the framed
// link. USB: transparent link behind the USB mode-switch gate. USB open: a
// USB device already in download mode (no gate). Running code
// (a stub's call or switch) restarts the link once the answer is out.
struct RoadDevice {
  enum Kind { kSerial, kUsb, kUsbOpen };
  RoadDevice(Kind kind, FakeClock& clock, vrdlsim::Config config);
  ~RoadDevice();

  // The device as the test package asks for it: chip 0x4410, ROM 'B', an
  // 8 KiB receive buffer.
  static vrdlsim::Config package_chip();

  // Trace lines of the link and the gate, in order.
  std::vector<std::string> trace() const;
  // The first of "connect magic" (the device started the connection) and
  // "host connect" (the host did); empty when neither happened.
  std::string first_connect() const;
  // Every storage write data phase's length, in order.
  std::vector<std::size_t> storage_write_sizes() const;
  // Download-mode commands the device received.
  std::size_t commands() const { return device.state().commands.size(); }

  ClockedTransport transport;
  std::unique_ptr<devsim::UsbBootGate> gate;
  std::unique_ptr<devsim::SimDevice> link;
  vrdlsim::DownloadDevice device;
  std::unique_ptr<vrdlsim::LinkBridge> bridge;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> trace_;
  std::vector<std::size_t> storage_writes_;
};

// Messages that reach the library's sink (level, device index, text), safe
// to read while the status thread sends.
class LibrarySink {
 public:
  struct Message {
    int level;
    int device_index;
    std::string text;
  };
  LibrarySink();
  ~LibrarySink();
  std::vector<Message> seen() const;
  std::vector<std::string> texts_at(int level) const;
  std::vector<int> progress() const;

 private:
  static void on_message(void* user, int level, int device_index, const char* text, int length);
  static void on_progress(void* user, int device_index, int percent);
  mutable std::mutex mu_;
  std::vector<Message> seen_;
  std::vector<int> progress_;
};

// Where the device's storage fails to hold what the firmware object
// prepared: the first swrite line of `list` whose data differs from the
// storage at its start, or lies outside its partition, described; none when
// every swrite line's data is there. `swrites` gets the number of swrite
// lines.
std::optional<std::string> swrite_mismatch(const VrdlCmdList& list, vrdlsim::DownloadDevice& device,
                                           int* swrites = nullptr);

class RoadTest : public ProductionTest {
 protected:
  // A Production on `pkg` with the library loaded (nothing parsed yet) and
  // the host's default table.
  std::unique_ptr<Production> loaded(const fs::path& pkg, int device_index = 0);

  FakeClock clock_;
  ScopedClock scoped_{clock_};
};

}  // namespace vrdl::upgradetest

// libPortbridge.so: the USB access library over libusb-1.0. A device is in
// download mode when its vendor/product id matches the host's filter; the
// library talks to it through the first interface that has a bulk IN and a
// bulk OUT endpoint. Reads wait at most kReadTimeoutMs so that a receive
// thread that loops on them can notice a stop request.
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "portbridge/handle_table.h"
#include "portbridge/portbridge_abi.h"

namespace vrdl::portbridge {
namespace {

constexpr unsigned kReadTimeoutMs = 100;
// A write of a whole stub image must finish, but a device that stopped
// taking data must not hang the caller forever.
constexpr unsigned kWriteTimeoutMs = 5000;

std::atomic<int> filter_vid{0};
std::atomic<int> filter_pid{0};

// One context for the life of the process (the library is never unloaded).
// Null when USB cannot be reached at all (no usbfs, no permission).
libusb_context* context() {
  static libusb_context* ctx = [] {
    libusb_context* c = nullptr;
    return libusb_init(&c) == LIBUSB_SUCCESS ? c : nullptr;
  }();
  return ctx;
}

struct UsbDevice {
  libusb_device_handle* handle = nullptr;
  int interface_number = -1;
  bool claimed = false;
  unsigned char ep_in = 0;
  unsigned char ep_out = 0;

  ~UsbDevice() {
    if (handle == nullptr) return;
    if (claimed) libusb_release_interface(handle, interface_number);
    libusb_close(handle);
  }
};

HandleTable<UsbDevice>& table() {
  static HandleTable<UsbDevice> t;
  return t;
}

bool matches_filter(libusb_device* dev) {
  int vid = filter_vid.load();
  int pid = filter_pid.load();
  if (vid == 0) return false;
  libusb_device_descriptor desc{};
  if (libusb_get_device_descriptor(dev, &desc) != LIBUSB_SUCCESS) return false;
  return desc.idVendor == vid && desc.idProduct == pid;
}

// Bus, port path and address: an order that stays the same between an
// enumeration and the open that follows it.
using DeviceKey = std::tuple<int, std::vector<uint8_t>, int>;

DeviceKey key_of(libusb_device* dev) {
  std::vector<uint8_t> ports(8);
  int n = libusb_get_port_numbers(dev, ports.data(), static_cast<int>(ports.size()));
  ports.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return {libusb_get_bus_number(dev), ports, libusb_get_device_address(dev)};
}

// The matching devices in a stable order, each with one reference taken;
// the caller unrefs them.
std::vector<libusb_device*> download_mode_devices() {
  std::vector<libusb_device*> found;
  libusb_context* ctx = context();
  if (ctx == nullptr) return found;
  libusb_device** list = nullptr;
  ssize_t n = libusb_get_device_list(ctx, &list);
  if (n < 0) return found;
  for (ssize_t i = 0; i < n; ++i) {
    if (matches_filter(list[i])) found.push_back(libusb_ref_device(list[i]));
  }
  libusb_free_device_list(list, 1);
  std::sort(found.begin(), found.end(),
            [](libusb_device* a, libusb_device* b) { return key_of(a) < key_of(b); });
  return found;
}

void unref_all(std::vector<libusb_device*>& devices) {
  for (auto* d : devices) libusb_unref_device(d);
  devices.clear();
}

// Finds the first interface (alternate setting 0) of the active configuration
// with a bulk endpoint in each direction.
bool find_bulk_pair(libusb_device* dev, UsbDevice& out) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(dev, &config) != LIBUSB_SUCCESS) return false;
  bool found = false;
  for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
    const libusb_interface& intf = config->interface[i];
    if (intf.num_altsetting < 1) continue;
    const libusb_interface_descriptor& alt = intf.altsetting[0];
    unsigned char in = 0, out_ep = 0;
    for (int e = 0; e < alt.bNumEndpoints; ++e) {
      const libusb_endpoint_descriptor& ep = alt.endpoint[e];
      if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) continue;
      if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN) {
        if (in == 0) in = ep.bEndpointAddress;
      } else if (out_ep == 0) {
        out_ep = ep.bEndpointAddress;
      }
    }
    if (in != 0 && out_ep != 0) {
      out.interface_number = alt.bInterfaceNumber;
      out.ep_in = in;
      out.ep_out = out_ep;
      found = true;
    }
  }
  libusb_free_config_descriptor(config);
  return found;
}

int open_device(int index) {
  if (index < 0) return -1;
  auto devices = download_mode_devices();
  if (static_cast<std::size_t>(index) >= devices.size()) {
    unref_all(devices);
    return -1;
  }
  auto device = std::make_shared<UsbDevice>();
  libusb_device* dev = devices[static_cast<std::size_t>(index)];
  bool ok = find_bulk_pair(dev, *device) && libusb_open(dev, &device->handle) == LIBUSB_SUCCESS;
  unref_all(devices);
  if (!ok) return -1;
  // A device in download mode may look like a mass-storage device, which the
  // kernel's driver would hold; detach it while we own the interface.
  libusb_set_auto_detach_kernel_driver(device->handle, 1);
  if (libusb_claim_interface(device->handle, device->interface_number) != LIBUSB_SUCCESS) return -1;
  device->claimed = true;
  return table().add(std::move(device));
}

int transfer(UsbDevice& d, int direction, uint8_t* buffer, int length) {
  int done = 0;
  int rc = direction == PORTBRIDGE_READ
               ? libusb_bulk_transfer(d.handle, d.ep_in, buffer, length, &done, kReadTimeoutMs)
               : libusb_bulk_transfer(d.handle, d.ep_out, buffer, length, &done, kWriteTimeoutMs);
  if (rc == LIBUSB_SUCCESS || rc == LIBUSB_ERROR_TIMEOUT) return done;
  if (rc == LIBUSB_ERROR_INTERRUPTED) return done;
  return -1;
}

}  // namespace
}  // namespace vrdl::portbridge

using namespace vrdl::portbridge;

extern "C" {

PORTBRIDGE_API int Py_VRDL_Enum(void) {
  auto devices = download_mode_devices();
  int n = static_cast<int>(devices.size());
  unref_all(devices);
  return n;
}

PORTBRIDGE_API int Py_VRDL_Open(int index) { return open_device(index); }

PORTBRIDGE_API int Py_VRDL_OpenEP(int index) { return open_device(index); }

PORTBRIDGE_API int Py_VRDL_RAWIO(int handle, int direction, uint8_t* buffer, int length) {
  if (direction != PORTBRIDGE_READ && direction != PORTBRIDGE_WRITE) return -1;
  auto device = table().get(handle);
  if (!device) return -1;
  if (length <= 0) return 0;
  if (buffer == nullptr) return -1;
  return transfer(*device, direction, buffer, length);
}

PORTBRIDGE_API int Py_VRDL_Close(int handle) { return table().remove(handle) ? 0 : -1; }

PORTBRIDGE_API int Py_VRDL_SetFilter(int vid, int pid) {
  if (vid < 0 || vid > 0xFFFF || pid < 0 || pid > 0xFFFF) return -1;
  filter_vid.store(vid);
  filter_pid.store(pid);
  return 0;
}

}  // extern "C"

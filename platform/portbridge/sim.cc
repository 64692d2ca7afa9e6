// libPortbridge-sim.so: the USB access library's ABI in front of one
// simulated device that listens on a Unix stream socket. Each open is one
// connection; the byte stream in each direction stands for the bulk pipe.
// Reads wait at most kReadTimeoutMs, as the libusb build does.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "portbridge/handle_table.h"
#include "portbridge/portbridge_abi.h"

namespace vrdl::portbridge {
namespace {

constexpr int kReadTimeoutMs = 100;
// As the libusb build: a peer that stops taking data ends a write short.
constexpr int kWriteTimeoutMs = 5000;
constexpr const char* kPathVariable = "VRDL_PORTBRIDGE_SIM";

std::mutex path_mu;
std::string set_path;  // empty: take the environment variable

std::string socket_path() {
  {
    std::lock_guard<std::mutex> lock(path_mu);
    if (!set_path.empty()) return set_path;
  }
  const char* env = std::getenv(kPathVariable);
  return env == nullptr ? std::string() : std::string(env);
}

bool fits_socket_address(const std::string& path) { return path.size() < sizeof(sockaddr_un{}.sun_path); }

struct SimDevice {
  int fd = -1;
  ~SimDevice() {
    if (fd >= 0) ::close(fd);
  }
};

HandleTable<SimDevice>& table() {
  static HandleTable<SimDevice> t;
  return t;
}

bool names_socket(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

int open_device(int index) {
  std::string path = socket_path();
  if (index != 0 || path.empty() || !fits_socket_address(path)) return -1;
  auto device = std::make_shared<SimDevice>();
  device->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (device->fd < 0) return -1;
  timeval send_timeout{kWriteTimeoutMs / 1000, (kWriteTimeoutMs % 1000) * 1000};
  ::setsockopt(device->fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof(send_timeout));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(device->fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return -1;
  return table().add(std::move(device));
}

int read_some(int fd, uint8_t* buffer, int length) {
  pollfd p{fd, POLLIN, 0};
  int ready = ::poll(&p, 1, kReadTimeoutMs);
  if (ready == 0 || (ready < 0 && errno == EINTR)) return 0;
  if (ready < 0) return -1;
  ssize_t n = ::recv(fd, buffer, static_cast<std::size_t>(length), 0);
  if (n > 0) return static_cast<int>(n);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
  return -1;  // the simulated device hung up (or the handle was shut down)
}

int write_all(int fd, const uint8_t* buffer, int length) {
  int sent = 0;
  while (sent < length) {
    ssize_t n = ::send(fd, buffer + sent, static_cast<std::size_t>(length - sent), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return sent;  // timed out
    if (n <= 0) return sent > 0 ? sent : -1;
    sent += static_cast<int>(n);
  }
  return sent;
}

}  // namespace
}  // namespace vrdl::portbridge

using namespace vrdl::portbridge;

extern "C" {

PORTBRIDGE_API int Py_VRDL_Enum(void) { return names_socket(socket_path()) ? 1 : 0; }

PORTBRIDGE_API int Py_VRDL_Open(int index) { return open_device(index); }

PORTBRIDGE_API int Py_VRDL_OpenEP(int index) { return open_device(index); }

PORTBRIDGE_API int Py_VRDL_RAWIO(int handle, int direction, uint8_t* buffer, int length) {
  if (direction != PORTBRIDGE_READ && direction != PORTBRIDGE_WRITE) return -1;
  auto device = table().get(handle);
  if (!device) return -1;
  if (length <= 0) return 0;
  if (buffer == nullptr) return -1;
  return direction == PORTBRIDGE_READ ? read_some(device->fd, buffer, length)
                                      : write_all(device->fd, buffer, length);
}

PORTBRIDGE_API int Py_VRDL_Close(int handle) {
  auto device = table().remove(handle);
  if (!device) return -1;
  // Wake a read in progress and tell the peer at once; the descriptor itself
  // is closed when the last transfer holding the device returns.
  ::shutdown(device->fd, SHUT_RDWR);
  return 0;
}

PORTBRIDGE_API int Py_VRDL_SetSimPath(const char* path) {
  std::string p = path == nullptr ? std::string() : std::string(path);
  if (!fits_socket_address(p)) return -1;
  std::lock_guard<std::mutex> lock(path_mu);
  set_path = p;
  return 0;
}

}  // extern "C"

/*
 * Loads two builds of the bridge library at run time and calls their C functions through pointers,
 * then runs USBDevice on top of the same files. The USB build is tested for its refusals. The
 * simulated build takes a Unix socket for its device, and SocketPeer plays the far end. A
 * simulated session goes in a fixed order: set the path, start listening, open, accept, transfer,
 * close. What rawio() writes comes out of receive(), and what send() puts in is read back through
 * rawio().
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "busdeck/usb_device.h"
#include "logger/logger.h"
#include "portbridge/portbridge_abi.h"
#include "testkit/bytes.h"
#include "testkit/tempdir.h"

namespace vrdl {
namespace {

using testkit::TempDir;

const std::string kUsbLibrary = std::string(VRDL_BIN_DIR) + "/libPortbridge.so";
const std::string kSimLibrary = std::string(VRDL_BIN_DIR) + "/libPortbridge-sim.so";

// The ABI of one build, resolved by name as the transport resolves it.
struct Abi {
  void* lib = nullptr;
  portbridge_enum_fn enumerate = nullptr;
  portbridge_open_fn open = nullptr;
  portbridge_open_fn open_ep = nullptr;
  portbridge_rawio_fn rawio = nullptr;
  portbridge_close_fn close = nullptr;

  // RTLD_LOCAL keeps the equally named functions of the two builds apart. Loading one file again
  // yields the same instance, so a path or filter set in one test is still set in the next unless
  // it is cleared.
  explicit Abi(const std::string& path) : lib(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    // All pointers stay null after a failed load, so complete() is false and the tests stop before
    // calling one.
    if (lib == nullptr) return;
    enumerate = reinterpret_cast<portbridge_enum_fn>(dlsym(lib, "Py_VRDL_Enum"));
    open = reinterpret_cast<portbridge_open_fn>(dlsym(lib, "Py_VRDL_Open"));
    open_ep = reinterpret_cast<portbridge_open_fn>(dlsym(lib, "Py_VRDL_OpenEP"));
    rawio = reinterpret_cast<portbridge_rawio_fn>(dlsym(lib, "Py_VRDL_RAWIO"));
    close = reinterpret_cast<portbridge_close_fn>(dlsym(lib, "Py_VRDL_Close"));
  }
  template <class F>
  F extra(const char* name) const {
    // Null when the build lacks the name; the tests use this to show that the filter exists only
    // in the USB build and the socket path only in the simulated one.
    return reinterpret_cast<F>(dlsym(lib, name));
  }
  bool complete() const { return enumerate && open && open_ep && rawio && close; }
};

using set_filter_fn = int (*)(int, int);
using set_sim_path_fn = int (*)(const char*);

// The simulated device's side of the socket: one listening socket, one
// accepted connection at a time.
class SocketPeer {
 public:
  explicit SocketPeer(std::string path) : path_(std::move(path)) {
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address starts zeroed and its last byte is never written, so the path stays terminated.
    std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
    EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // From here on a client can connect, even before accept() is called: the connection waits in
    // the backlog. This lets a test open the device and then accept on the same thread.
    EXPECT_EQ(::listen(listen_fd_, 4), 0);
  }
  ~SocketPeer() {
    if (fd_ >= 0) ::close(fd_);
    ::close(listen_fd_);
  }
  void accept() { fd_ = ::accept(listen_fd_, nullptr, nullptr); }
  void send(const Bytes& b) { ASSERT_EQ(::send(fd_, b.data(), b.size(), 0), static_cast<ssize_t>(b.size())); }
  // Exactly n bytes, or fewer when the other side hung up.
  Bytes receive(std::size_t n) {
    Bytes b(n);
    std::size_t got = 0;
    while (got < n) {
      // A stream socket may deliver less than was asked for, hence the loop; zero means hang-up
      // and a negative result an error.
      ssize_t r = ::recv(fd_, b.data() + got, n - got, 0);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    b.resize(got);
    return b;
  }
  // Sends back everything it receives until the other side hangs up.
  void echo_until_hangup() {
    std::uint8_t buf[4096];
    for (;;) {
      ssize_t r = ::recv(fd_, buf, sizeof(buf), 0);
      if (r <= 0) return;
      // Without MSG_NOSIGNAL, sending to a side that has hung up would raise SIGPIPE and end the
      // test process.
      if (::send(fd_, buf, static_cast<std::size_t>(r), MSG_NOSIGNAL) != r) return;
    }
  }

 private:
  std::string path_;
  int listen_fd_ = -1;
  int fd_ = -1;
};

using vrdl::testkit::pattern;

TEST(PortbridgeUsb, WithoutAMatchingDeviceNothingOpens) {
  Abi abi(kUsbLibrary);
  ASSERT_TRUE(abi.complete());
  auto set_filter = abi.extra<set_filter_fn>("Py_VRDL_SetFilter");
  ASSERT_NE(set_filter, nullptr);
  EXPECT_EQ(abi.extra<set_sim_path_fn>("Py_VRDL_SetSimPath"), nullptr);
  EXPECT_EQ(abi.enumerate(), 0);  // the default filter matches no device
  // Both ids must lie in 0 to 0xFFFF; -1 and 0x10000 are just outside.
  EXPECT_EQ(set_filter(-1, 0), -1);
  EXPECT_EQ(set_filter(0, 0x10000), -1);
  EXPECT_EQ(set_filter(0x1234, 0xABCD), 0);
  int count = abi.enumerate();
  EXPECT_GE(count, 0);
  // Devices are numbered from 0, so `count` is the first number without one, however many the
  // machine has.
  EXPECT_EQ(abi.open(count), -1);
  EXPECT_EQ(abi.open_ep(count), -1);  // no device behind that number
  EXPECT_EQ(abi.open_ep(-1), -1);
  std::uint8_t buf[4] = {};
  EXPECT_EQ(abi.rawio(12345, PORTBRIDGE_READ, buf, 4), -1);
  EXPECT_EQ(abi.close(12345), -1);
  // Puts the default filter back, as the library instance is shared with later tests.
  EXPECT_EQ(set_filter(0, 0), 0);
}

TEST(PortbridgeUsb, TransportReportsNoUsbDevice) {
  TempDir dir;
  Logger log((dir / "log").string(), CRITICAL, DEBUG);
  USBDevice dev("USB0", log, kUsbLibrary);
  OpenResult r = dev.open_port();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "NO USB DEVICE");
  dev.exit();
}

class PortbridgeSim : public testing::Test {
 protected:
  TempDir dir;
  std::string path = (dir / "device.sock").string();
  Abi abi{kSimLibrary};
  // Initialised from abi, which therefore has to be declared before it.
  set_sim_path_fn set_path = abi.extra<set_sim_path_fn>("Py_VRDL_SetSimPath");

  void SetUp() override {
    ASSERT_TRUE(abi.complete());
    ASSERT_NE(set_path, nullptr);
    ASSERT_EQ(abi.extra<set_filter_fn>("Py_VRDL_SetFilter"), nullptr);
  }
  void TearDown() override {
    // Runs even when SetUp() failed, so the pointer may be null.
    if (set_path) set_path(nullptr);
    ::unsetenv("VRDL_PORTBRIDGE_SIM");
  }
};

TEST_F(PortbridgeSim, DeviceExistsWhileItsSocketDoes) {
  EXPECT_EQ(abi.enumerate(), 0);  // no path
  EXPECT_EQ(set_path(path.c_str()), 0);
  EXPECT_EQ(abi.enumerate(), 0);  // nothing listens there
  EXPECT_EQ(abi.open(0), -1);
  SocketPeer peer(path);
  EXPECT_EQ(abi.enumerate(), 1);
  EXPECT_EQ(abi.open(1), -1);
  EXPECT_EQ(abi.open_ep(1), -1);
  // 200 characters don't fit into a socket address. The call is refused and the earlier path stays
  // in force.
  EXPECT_EQ(set_path(std::string(200, 'x').c_str()), -1);
  EXPECT_EQ(abi.enumerate(), 1);  // unchanged

  // Without a set path the environment names the socket.
  EXPECT_EQ(set_path(nullptr), 0);
  EXPECT_EQ(abi.enumerate(), 0);
  ::setenv("VRDL_PORTBRIDGE_SIM", path.c_str(), 1);
  // The variable is looked up at the call: the same library found nothing a moment ago.
  EXPECT_EQ(abi.enumerate(), 1);
}

TEST_F(PortbridgeSim, BytesTravelBothWaysUntilClose) {
  ASSERT_EQ(set_path(path.c_str()), 0);
  SocketPeer peer(path);
  int h = abi.open_ep(0);
  ASSERT_NE(h, -1);
  peer.accept();

  Bytes out = pattern(3000);
  EXPECT_EQ(abi.rawio(h, PORTBRIDGE_WRITE, out.data(), static_cast<int>(out.size())), 3000);
  EXPECT_EQ(peer.receive(3000), out);

  std::uint8_t buf[512];
  // Zero means that nothing came in time; failures are negative.
  EXPECT_EQ(abi.rawio(h, PORTBRIDGE_READ, buf, 512), 0);  // nothing within the time-out
  peer.send(pattern(700));
  Bytes in;
  // 700 bytes don't fit into one read of 512, and how the stream is split isn't fixed, so only the
  // total is checked.
  while (in.size() < 700) {
    int n = abi.rawio(h, PORTBRIDGE_READ, buf, 512);
    ASSERT_GT(n, 0);
    ASSERT_LE(n, 512);
    in.insert(in.end(), buf, buf + n);
  }
  EXPECT_EQ(in, pattern(700));

  EXPECT_EQ(abi.close(h), 0);
  EXPECT_TRUE(peer.receive(1).empty());  // the device sees the hang-up
  EXPECT_EQ(abi.rawio(h, PORTBRIDGE_READ, buf, 512), -1);
  // The first close ended the handle, so a second one is refused like any unknown number.
  EXPECT_EQ(abi.close(h), -1);
}

TEST_F(PortbridgeSim, PeerHangUpIsAFailedRead) {
  ASSERT_EQ(set_path(path.c_str()), 0);
  auto peer = std::make_unique<SocketPeer>(path);
  int h = abi.open(0);
  ASSERT_NE(h, -1);
  peer->accept();
  // Closes both the connection and the listening socket; the pointer is there so this can happen
  // in mid-test.
  peer.reset();
  std::uint8_t buf[16];
  EXPECT_LT(abi.rawio(h, PORTBRIDGE_READ, buf, 16), 0);
  EXPECT_LT(abi.rawio(h, PORTBRIDGE_WRITE, buf, 16), 0);
  // A lost peer doesn't invalidate the handle: it still has to be closed, and that succeeds.
  EXPECT_EQ(abi.close(h), 0);
}

// The receive thread reads while the caller writes, on one handle.
TEST_F(PortbridgeSim, TransportRoundTripsThroughTheSimulatedDevice) {
  // Set through abi, yet it also reaches `dev`, which loads the same file and so shares its state.
  ASSERT_EQ(set_path(path.c_str()), 0);
  SocketPeer peer(path);
  Logger log((dir / "log").string(), CRITICAL, DEBUG);
  USBDevice dev("USB0", log, kSimLibrary);
  ASSERT_TRUE(dev.open_port().ok);
  peer.accept();
  std::thread echo([&] { peer.echo_until_hangup(); });
  dev.start();
  Bytes sent;
  for (int i = 0; i < 20; ++i) {
    // Sizes grow from 100 to 803 bytes, 9030 in all; the single read below waits for the whole
    // echo.
    Bytes part = pattern(100 + 37 * static_cast<std::size_t>(i));
    EXPECT_EQ(dev.write(part), static_cast<long long>(part.size()));
    sent.insert(sent.end(), part.begin(), part.end());
  }
  EXPECT_EQ(dev.read(sent.size(), 10.0), sent);
  dev.exit();
  echo.join();  // ends at the transport's hang-up
}

TEST_F(PortbridgeSim, EndpointOpenOfANumberWithoutADeviceIsRefusedByTheLibrary) {
  ASSERT_EQ(set_path(path.c_str()), 0);
  SocketPeer peer(path);
  Logger log((dir / "log").string(), CRITICAL, DEBUG);
  USBDevice dev("EP5", log, kSimLibrary);  // one device: number 0 only
  OpenResult r = dev.open_port();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "USB PORT OPEN FAIL");
  const std::string text = testkit::read_text(dir / "log");
  EXPECT_NE(text.find("Failed to open VRDL device(5)"), std::string::npos) << text;
  // The number isn't compared with the device count beforehand: 5 goes to the library, whose
  // refusal is what gets logged.
  EXPECT_EQ(text.find("exceed max device num"), std::string::npos) << text;
  dev.exit();
}

}  // namespace
}  // namespace vrdl

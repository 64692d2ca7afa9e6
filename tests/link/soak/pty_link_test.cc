// The host's link against the simulated device program over a
// pseudo-terminal: SerialCom + Linkwire on one side, vrdl-devsim on the
// other. The device models the line rate (bytes garble while the two sides'
// rates differ), refuses download packets until download mode is open and
// sends every download payload back, so each step is checked by traffic.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <numeric>

#include <stdlib.h>

#include "busdeck/usb_device.h"
#include "core/clock.h"
#include "core/console.h"
#include "devsim/process.h"
#include "linkwire/linkwire.h"
#include "linkwire/soak_entry.h"
#include "logger/logger.h"
#include "modeflip/modeflip.h"
#include "portdeck/serial_com.h"
#include "testkit/bytes.h"
#include "testkit/tempdir.h"

namespace vrdl {
namespace {

constexpr int kDownload = LINKWIRE_TYPE_VRDL * 256;

using vrdl::testkit::pattern;

// One host session against one run of the program.
class PtyLink {
 public:
  explicit PtyLink(std::vector<std::string> args)
      : device_(with_trace(std::move(args))),
        log_((dir_ / "link.log").string(), CRITICAL + 10, DEBUG),
        com_(std::make_unique<SerialCom>(ComPort(device_.path()), log_)),
        link_(log_) {
    const OpenResult opened = com_->open_port();
    if (!opened.ok) throw Error("cannot open " + device_.path() + ": " + opened.error);
    com_->start();
    link_.interface_register(*com_);
    link_.load_math_lib(VRDL_BIN_DIR);
    link_.registerd_protocol[LINKWIRE_TYPE_VRDL] = false;
  }
  ~PtyLink() {
    link_.close();
    com_->exit();
  }

  // Download payload of `n` bytes out in one packet and back again.
  ::testing::AssertionResult echo(std::size_t n, std::uint8_t seed = 1) {
    const Bytes out = pattern(n, seed);
    const std::size_t sent = link_.write_linkwire_payload(out, n, kDownload);
    if (sent != n) return ::testing::AssertionFailure() << "sent " << sent << " of " << n;
    Bytes back(n);
    const std::size_t got = link_.read_linkwire_payload(back, n, kDownload, 2.0);
    if (got != n) return ::testing::AssertionFailure() << "received " << got << " of " << n;
    if (back != out) return ::testing::AssertionFailure() << "echo differs";
    return ::testing::AssertionSuccess();
  }

  devsim::DevsimProcess& device() { return device_; }
  SerialCom& com() { return *com_; }
  Linkwire& link() { return link_; }

 private:
  static std::vector<std::string> with_trace(std::vector<std::string> args) {
    args.push_back("--trace");  // device events land in the test's output
    args.push_back("--layer");  // every download payload comes back
    args.push_back("echo");
    return args;
  }

  testkit::TempDir dir_;
  devsim::DevsimProcess device_;
  Logger log_;
  std::unique_ptr<SerialCom> com_;
  Linkwire link_;
};

TEST(PtyLink, DeviceInitiatedConnectOpensDownloadMode) {
  PtyLink s({});
  ScopedConsoleCapture console;
  ASSERT_TRUE(s.link().open_device(10));
  EXPECT_NE(console.text().find("PLEASE REBOOT DEVICE"), std::string::npos);
  EXPECT_TRUE(s.link().usp_connection);
  EXPECT_TRUE(s.link().registerd_protocol.at(LINKWIRE_TYPE_VRDL));
  EXPECT_EQ(s.link().protocol_version, (LinkwireVersion{0x01, 0x21}));
  EXPECT_TRUE(s.echo(200));
  // Connected: no second handshake.
  EXPECT_TRUE(s.link().open_device(0));
  EXPECT_EQ(s.link().inquiry_status(), LINKWIRE_OK);
}

TEST(PtyLink, HostInitiatedConnectForBothProtocolVersions) {
  struct Case {
    const char* version;
    LinkwireVersion expected;
  };
  for (const Case& c : {Case{"1.21", {0x01, 0x21}}, Case{"1.20", {0x01, 0x20}}}) {
    SCOPED_TRACE(c.version);
    PtyLink s({"--protocol-version", c.version});
    ScopedConsoleCapture console;
    // A device below 1.21 refuses the open command: the host must not send it.
    ASSERT_TRUE(s.link().open_device(10, LINKWIRE_TYPE_VRDL));
    EXPECT_NE(console.text().find("TRY TO CONNECT DEVICE"), std::string::npos);
    EXPECT_EQ(s.link().protocol_version, c.expected);
    EXPECT_TRUE(s.link().registerd_protocol.at(LINKWIRE_TYPE_VRDL));
    EXPECT_TRUE(s.echo(100));
  }
}

TEST(PtyLink, BaudRateChangesCarryTrafficAtTheNewRate) {
  PtyLink s({});
  ASSERT_TRUE(s.link().open_device(10));
  for (long long rate : {921600LL, 3000000LL}) {
    SCOPED_TRACE(rate);
    ASSERT_TRUE(s.link().change_baudrate(rate));
    EXPECT_EQ(s.link().baudrate, rate);
    EXPECT_EQ(s.com().baudrate(), rate);
    EXPECT_TRUE(s.echo(1000, static_cast<std::uint8_t>(rate)));
    EXPECT_EQ(s.link().inquiry_status(), LINKWIRE_OK);
  }
  // The device really runs at the new rate: a host that falls back on its
  // own loses the line.
  s.com().set_baudrate(115200);
  EXPECT_EQ(s.link().inquiry_status(), LINKWIRE_ERR);
  s.com().set_baudrate(3000000);
  EXPECT_EQ(s.link().inquiry_status(), LINKWIRE_OK);
}

TEST(PtyLink, PayloadSize4096BothWays) {
  PtyLink s({});
  ASSERT_TRUE(s.link().open_device(10));
  // Before the change the device takes no more than its reported 1024.
  const Bytes big = pattern(4096);
  EXPECT_EQ(s.link().send_uart_data_packet(big, big.size(), kDownload), LINKWIRE_PAYLOAD_TOOLARGE);
  ASSERT_TRUE(s.link().set_payload_size(4096));
  EXPECT_EQ(s.link().uart_tx_payload_max_size, 4096u);
  EXPECT_EQ(s.link().uart_rx_payload_max_size, 4096u);
  // One packet each way: the echo comes back as one 4096-byte packet, which
  // the host now accepts.
  EXPECT_TRUE(s.echo(4096));
}

TEST(PtyLink, TransparentOnAndOff) {
  PtyLink s({});
  ASSERT_TRUE(s.link().open_device(10));
  ASSERT_TRUE(s.link().transparent_switch(true));
  EXPECT_TRUE(s.link().transparent);
  EXPECT_TRUE(s.echo(3000, 5));  // raw, in chunks of the payload maximum
  // Framed commands still reach the device in transparent mode.
  EXPECT_EQ(s.link().inquiry_status(), LINKWIRE_OK);
  ASSERT_TRUE(s.link().transparent_switch(false));
  EXPECT_FALSE(s.link().transparent);
  EXPECT_TRUE(s.echo(500, 9));  // framed again
}

TEST(PtyLink, RebootThenConnectAgain) {
  PtyLink s({"--time-scale", "0.1"});
  ASSERT_TRUE(s.link().open_device(10));
  ASSERT_TRUE(s.link().change_baudrate(921600));
  ASSERT_TRUE(s.link().reboot(500));
  EXPECT_FALSE(s.link().usp_connection);
  // The rebooted device listens at the default rate again.
  s.link().baudrate = LINKWIRE_DEFAULT_BAUDRATE;
  s.link().registerd_protocol[LINKWIRE_TYPE_VRDL] = false;
  ASSERT_TRUE(s.link().open_device(10));
  EXPECT_EQ(s.com().baudrate(), LINKWIRE_DEFAULT_BAUDRATE);
  EXPECT_TRUE(s.echo(64));
}

TEST(PtyLink, DisconnectEndsTheLinkAndTheProgramWhenAsked) {
  PtyLink s({"--exit-after-disconnect"});
  ASSERT_TRUE(s.link().open_device(10));
  ASSERT_TRUE(s.link().disconnect());
  EXPECT_FALSE(s.link().usp_connection);
  EXPECT_EQ(s.device().wait(10), std::optional<int>(0));
}

TEST(PtyLink, PacedDeviceTakesTheLineTimeOfItsBytes) {
  PtyLink s({"--pace"});
  ASSERT_TRUE(s.link().open_device(10));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(s.echo(1024));
  // The echo is 1032 bytes of 10 bits at 115200 bit/s each way: the device
  // takes the host's bytes at the line's pace too.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(170));
}

TEST(PtySoak, TestPatternRunsCyclesAgainstTheDevice) {
  devsim::DevsimProcess device({"--time-scale", "0.02", "--trace", "--layer", "echo"});
  testkit::TempDir dir;
  ScopedConsoleCapture console;
  const int code = linkwire_test_pattern(ComPort(device.path()), (dir / "soak.log").string(), ErrorTable{}, 2,
                                         VRDL_BIN_DIR);
  EXPECT_EQ(code, 0);
  const std::string text = console.text();
  EXPECT_EQ(text.find("script start:\n"), 0u);
  std::size_t starts = 0;
  std::size_t pos = 0;
  while ((pos = text.find("Test start:\n", pos)) != std::string::npos) ++starts, ++pos;
  EXPECT_EQ(starts, 2u) << text;
  EXPECT_EQ(text.find("FAIL"), std::string::npos) << text;
}

TEST(PtySoak, ExitTestOverThePort) {
  devsim::DevsimProcess device({"--trace", "--layer", "echo"});
  testkit::TempDir dir;
  FakeClock fake;  // its second passes on the clock seam
  ScopedClock scoped(fake);
  EXPECT_EQ(linkwire_exit_test(ComPort(device.path()), (dir / "exit.log").string(), ErrorTable{}), 0);
  EXPECT_GE(fake.seconds_since(Clock::time_point{}), 1.0);
}

// The device behind libPortbridge-sim.so: a reliable transport, so the link
// runs transparent from the binding and the device from its reset.
TEST(SocketLink, DeviceBehindTheSimulatedUsbLibrary) {
  testkit::TempDir dir;
  const std::string socket = (dir / "device.sock").string();
  devsim::DevsimProcess device({"--socket", socket, "--trace", "--layer", "echo"});
  ASSERT_EQ(device.path(), socket);
  ::setenv("VRDL_PORTBRIDGE_SIM", socket.c_str(), 1);
  Logger log((dir / "usb.log").string(), CRITICAL + 10, DEBUG);
  USBDevice usb("USB0", log, std::string(VRDL_BIN_DIR) + "/libPortbridge-sim.so");
  ASSERT_TRUE(usb.open_port().ok);
  usb.start();
  {
    Linkwire link(log);
    link.interface_register(usb);
    link.load_math_lib(VRDL_BIN_DIR);
    link.registerd_protocol[LINKWIRE_TYPE_VRDL] = false;
    ScopedConsoleCapture console;
    ASSERT_TRUE(link.open_device(10));
    EXPECT_TRUE(link.registerd_protocol.at(LINKWIRE_TYPE_VRDL));
    const Bytes out = pattern(2500, 3);
    EXPECT_EQ(link.write_linkwire_payload(out, out.size(), kDownload), out.size());
    Bytes back(out.size());
    EXPECT_EQ(link.read_linkwire_payload(back, back.size(), kDownload, 2.0), out.size());
    EXPECT_EQ(back, out);
    EXPECT_TRUE(link.disconnect());
  }
  usb.exit();
  ::unsetenv("VRDL_PORTBRIDGE_SIM");
}

// A device attached over USB that needs the mode switch first: the host's
// switch loads and runs the stub, then the link comes up as without one.
TEST(SocketLink, UsbBootSwitchThenTheLink) {
  testkit::TempDir dir;
  const std::string socket = (dir / "device.sock").string();
  devsim::DevsimProcess device({"--socket", socket, "--usb-boot", "--trace", "--layer", "echo"});
  ::setenv("VRDL_PORTBRIDGE_SIM", socket.c_str(), 1);
  Logger log((dir / "usb.log").string(), CRITICAL + 10, DEBUG);
  USBDevice usb("USB0", log, std::string(VRDL_BIN_DIR) + "/libPortbridge-sim.so");
  ASSERT_TRUE(usb.open_port().ok);
  usb.start();
  {
    ASSERT_TRUE(vrdl_protocol_switch(usb, log, pattern(3000, 7), 0x20000000, 0x20000000));
    Linkwire link(log);
    link.interface_register(usb);
    link.load_math_lib(VRDL_BIN_DIR);
    link.registerd_protocol[LINKWIRE_TYPE_VRDL] = false;
    ScopedConsoleCapture console;
    ASSERT_TRUE(link.open_device(10));
    const Bytes out = pattern(1000, 5);
    EXPECT_EQ(link.write_linkwire_payload(out, out.size(), kDownload), out.size());
    Bytes back(out.size());
    EXPECT_EQ(link.read_linkwire_payload(back, back.size(), kDownload, 2.0), out.size());
    EXPECT_EQ(back, out);
    EXPECT_TRUE(link.disconnect());
  }
  usb.exit();
  ::unsetenv("VRDL_PORTBRIDGE_SIM");
}

}  // namespace
}  // namespace vrdl

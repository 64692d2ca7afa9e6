// The connect handshakes: the device-initiated one (magic flood, connect
// exchange, information, open protocol), the host-initiated one for
// protocol versions 1.21 and 1.20, their time-outs on a fake clock, and the
// link counting as connected only after a connect that really succeeded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "handshake_fakes.h"
#include "link_fixture.h"

namespace vrdl {
namespace {

class HandshakeTest : public ::testing::Test {
 protected:
  HandshakeTest()
      : scoped_(clock_),
        log_((dir_ / "link.log").string(), CRITICAL + 10, DEBUG),
        transport_(clock_),
        device_(transport_),
        link_(log_) {
    link_.interface_register(transport_);
    link_.load_math_lib(VRDL_BIN_DIR);
    link_.loop_hint = [this](std::string_view s) { hints_.emplace_back(s); };
    // What the download command layer enters when it is constructed.
    link_.registerd_protocol[LINKWIRE_TYPE_VRDL] = false;
  }

  double elapsed() { return std::chrono::duration<double>(clock_.now() - start_).count(); }
  std::vector<std::string> ioctl_names() {
    std::vector<std::string> names;
    for (const auto& c : transport_.ioctls()) names.push_back(c.cmd);
    return names;
  }

  FakeClock clock_;
  ScopedClock scoped_;
  Clock::time_point start_ = clock_.now();
  testkit::TempDir dir_;
  Logger log_;
  TimedTransport transport_;
  HandshakeDevice device_;
  Linkwire link_;
  std::vector<std::string> hints_;
};

TEST_F(HandshakeTest, DeviceInitiatedConnect) {
  link_.baudrate = 921600;  // a rate changed earlier is the one the port is set to
  EXPECT_TRUE(link_.open_device());
  EXPECT_TRUE(link_.usp_connection);
  EXPECT_EQ(hints_, std::vector<std::string>{"PLEASE REBOOT DEVICE"});
  ASSERT_FALSE(transport_.ioctls().empty());
  EXPECT_EQ(transport_.ioctls()[0].cmd, "set baudrate");
  EXPECT_EQ(transport_.ioctls()[0].para, IoctlArgs{921600LL});
  EXPECT_EQ(ioctl_names().size(), 1u);
  // One magic per silent attempt until the device booted.
  EXPECT_EQ(device_.magics(), 3);
  // Answers to the connect exchange, the information and the open.
  EXPECT_EQ(device_.host_responses(), (std::vector<int>{LINKWIRE_OK, LINKWIRE_OK, LINKWIRE_OK}));
  EXPECT_TRUE(device_.host_commands().empty());
  EXPECT_EQ(link_.uart_tx_payload_max_size, 4096u);
  EXPECT_EQ(link_.uart_rx_payload_max_size, 2048u);
  EXPECT_TRUE(link_.registerd_protocol.at(LINKWIRE_TYPE_VRDL));
  EXPECT_TRUE(link_.wait_protocol_open(LINKWIRE_TYPE_VRDL, 5));

  // Up: a second call exchanges nothing.
  transport_.clear_writes();
  const auto ioctls = transport_.ioctls().size();
  EXPECT_TRUE(link_.open_device());
  EXPECT_TRUE(transport_.writes().empty());
  EXPECT_EQ(transport_.ioctls().size(), ioctls);
  EXPECT_EQ(hints_.size(), 1u);
}

TEST_F(HandshakeTest, DeviceThatStopsAfterTheConnectExchangeStillBringsTheLinkUp) {
  device_.sends_info = false;
  EXPECT_TRUE(link_.open_device());
  EXPECT_TRUE(link_.usp_connection);
  EXPECT_FALSE(link_.registerd_protocol.at(LINKWIRE_TYPE_VRDL));
  EXPECT_EQ(link_.uart_tx_payload_max_size, 1024u);
  // Two waits of 2 s after the exchange (and the silent attempts before).
  EXPECT_GT(elapsed(), 4.0);
  EXPECT_LT(elapsed(), 4.2);
}

TEST_F(HandshakeTest, ConnectExchangeNotCompletedLeavesTheLinkDown) {
  device_.completes_exchange = false;
  EXPECT_FALSE(link_.open_device(1));
  EXPECT_FALSE(link_.usp_connection);
}

TEST_F(HandshakeTest, SilentDeviceTimesOutAfterSixtySecondsOfFakeTime) {
  device_.magics_before_reset = -1;
  EXPECT_FALSE(link_.open_device());
  EXPECT_FALSE(link_.usp_connection);
  EXPECT_GT(elapsed(), 60.0);
  EXPECT_LE(elapsed(), 60.0 + 0.02 + 1e-6);  // ends one attempt after the time-out
  // A magic, then a 0.02 s wait, per attempt.
  EXPECT_NEAR(device_.magics(), 3000, 2);
  for (const auto& r : transport_.reads()) ASSERT_DOUBLE_EQ(r.timeout, 0.02);

  // A zero time-out still makes one attempt.
  EXPECT_FALSE(link_.open_device(0));
  EXPECT_NEAR(device_.magics(), 3001, 2);
}

TEST_F(HandshakeTest, HostInitiatedConnectVersion121OpensTheProtocol) {
  EXPECT_TRUE(link_.open_device(60, LINKWIRE_TYPE_VRDL));
  EXPECT_EQ(hints_, std::vector<std::string>{"TRY TO CONNECT DEVICE"});
  EXPECT_EQ(device_.magics(), 0);
  EXPECT_EQ(device_.host_commands(), (std::vector<int>{UART_CONNECT, UART_OPEN_PROTOCOL}));
  EXPECT_EQ(device_.host_payloads(), std::vector<Bytes>{hex("08 00 00 00")});
  // Completion of the exchange, answer to the information.
  EXPECT_EQ(device_.host_responses(), (std::vector<int>{LINKWIRE_OK, LINKWIRE_OK}));
  EXPECT_TRUE(link_.usp_connection);
  EXPECT_TRUE(link_.registerd_protocol.at(LINKWIRE_TYPE_VRDL));
  EXPECT_EQ(link_.protocol_version, (LinkwireVersion{0x01, 0x21}));
}

TEST_F(HandshakeTest, HostInitiatedConnectVersion120OpensWithoutAsking) {
  device_.info = LINKWIRE_INFO_T{.minor_version = 0x20,
                                 .major_version = 0x01,
                                 .retry_count = 5,
                                 .tx_max_payload = 1024,
                                 .rx_max_payload = 1024}
                     .encode();
  EXPECT_TRUE(link_.connect(LINKWIRE_TYPE_VRDL));
  EXPECT_EQ(link_.protocol_version.text(), "1.20");
  EXPECT_EQ(device_.host_commands(), std::vector<int>{UART_CONNECT});
  EXPECT_TRUE(link_.registerd_protocol.at(LINKWIRE_TYPE_VRDL));
  EXPECT_TRUE(link_.usp_connection);

  // Only the download protocol counts as open on such a device.
  EXPECT_FALSE(link_.connect(LINKWIRE_TYPE_STUB));
  EXPECT_FALSE(link_.registerd_protocol.at(LINKWIRE_TYPE_STUB));
  EXPECT_EQ(device_.host_commands(), (std::vector<int>{UART_CONNECT, UART_CONNECT}));
}

TEST_F(HandshakeTest, RefusedOpenDoesNotCountAsConnected) {
  device_.open_status = LINKWIRE_NOT_SUPPORT_PROTOCOL;
  transport_.per_read = 0.05;  // the exchanges take time, so the deadline comes
  EXPECT_FALSE(link_.open_device(2, LINKWIRE_TYPE_VRDL));
  EXPECT_FALSE(link_.usp_connection);
  EXPECT_FALSE(link_.registerd_protocol.at(LINKWIRE_TYPE_VRDL));
  const auto commands = device_.host_commands();
  ASSERT_GE(commands.size(), 4u);  // every attempt connects again
  EXPECT_EQ(std::count(commands.begin(), commands.end(), UART_CONNECT),
            std::count(commands.begin(), commands.end(), UART_OPEN_PROTOCOL));

  // The next call runs the handshake again instead of answering true.
  device_.open_status = LINKWIRE_OK;
  hints_.clear();
  EXPECT_TRUE(link_.open_device(2, LINKWIRE_TYPE_VRDL));
  EXPECT_EQ(hints_, std::vector<std::string>{"TRY TO CONNECT DEVICE"});
  EXPECT_TRUE(link_.usp_connection);
  EXPECT_TRUE(link_.registerd_protocol.at(LINKWIRE_TYPE_VRDL));
}

TEST_F(HandshakeTest, ProtocolOpenTimesOutOnTheFakeClock) {
  EXPECT_FALSE(link_.wait_protocol_open(LINKWIRE_TYPE_VRDL, 5));
  EXPECT_NEAR(elapsed(), 5.0, 1e-9);
  ASSERT_EQ(transport_.reads().size(), 1u);
  EXPECT_DOUBLE_EQ(transport_.reads()[0].timeout, 5.0);
}

TEST_F(HandshakeTest, OpenProtocolAsksOnlyFromVersion121) {
  device_.open_status = LINKWIRE_BUSY;
  EXPECT_FALSE(link_.open_protocol(LINKWIRE_TYPE_VRDL));  // a refusing answer
  EXPECT_EQ(device_.host_commands(), std::vector<int>{UART_OPEN_PROTOCOL});
  device_.open_status = LINKWIRE_OK;
  EXPECT_TRUE(link_.open_protocol(LINKWIRE_TYPE_VRDL));

  link_.protocol_version = LinkwireVersion{0x01, 0x20};
  EXPECT_TRUE(link_.open_protocol(LINKWIRE_TYPE_VRDL));
  EXPECT_FALSE(link_.open_protocol(LINKWIRE_TYPE_STUB));
  EXPECT_EQ(device_.host_commands().size(), 2u);
  // open_protocol records nothing itself.
  EXPECT_FALSE(link_.registerd_protocol.at(LINKWIRE_TYPE_VRDL));
}

}  // namespace
}  // namespace vrdl

// The handlers of the device's own commands, reached as the handshake
// reaches them (receive_device_command): connect exchange, disconnect, open
// protocol, baud rate and inquiry, and malformed payloads.
#include <gtest/gtest.h>

#include "link_fixture.h"

namespace vrdl {
namespace {

using DeviceCommandTest = LinkTest;

// All three frames are queued before the call, so the handler has to take them in order: the
// connect, its repetition, then the device's response. A pending count of 0 shows that nothing
// stays in the line to be mistaken for the next packet.
TEST_F(DeviceCommandTest, ConnectExchangeTakesTheRepeatedConnectAndWaitsForTheDevice) {
  device_.send_fundamental(UART_CONNECT);
  device_.send_fundamental(UART_CONNECT);
  device_.send_response(LINKWIRE_OK);
  EXPECT_TRUE(link_.receive_device_command(UART_CONNECT));
  // Only the host's one response: the repetition is consumed unanswered.
  EXPECT_EQ(device_.host_responses(), std::vector<int>{LINKWIRE_OK});
  EXPECT_EQ(transport_.pending(), 0u);
  EXPECT_EQ(transport_.reads().back().timeout, 0.3);

  // A device that never answers the host's response.
  short_waits();
  // Only one connect is queued this time, so both the wait for the repetition and the wait for the
  // response run out. The list of reads still holds those of the first half, which is why the
  // checks below index from its end.
  device_.send_fundamental(UART_CONNECT);
  EXPECT_FALSE(link_.receive_device_command(UART_CONNECT));
  auto reads = transport_.reads();
  // 0.02 + 0.1 s for the repetition, then 0.3 s for the device's response.
  ASSERT_GE(reads.size(), 2u);
  EXPECT_DOUBLE_EQ(reads[reads.size() - 2].timeout, 0.12);
  EXPECT_DOUBLE_EQ(reads.back().timeout, 0.3);
}

TEST_F(DeviceCommandTest, DisconnectOpenProtocolAndInquiry) {
  // Set by hand, so that the false below can only come from the disconnect.
  link_.usp_connection = true;
  device_.send_fundamental(UART_DISCONNECT);
  EXPECT_TRUE(link_.receive_device_command(UART_DISCONNECT));
  EXPECT_FALSE(link_.usp_connection);

  // A type is accepted when it has an entry in this map; false means known but not yet open. Type
  // 8 has an entry and becomes true. Type 2 has none, is refused, and the count of 0 shows that
  // the lookup must not insert one.
  link_.registerd_protocol[LINKWIRE_TYPE_VRDL] = false;
  device_.send_fundamental(UART_OPEN_PROTOCOL, hex("08 00 00 00"));
  EXPECT_TRUE(link_.receive_device_command(UART_OPEN_PROTOCOL));
  EXPECT_TRUE(link_.registerd_protocol.at(LINKWIRE_TYPE_VRDL));
  device_.send_fundamental(UART_OPEN_PROTOCOL, hex("02 00 00 00"));
  EXPECT_FALSE(link_.receive_device_command(UART_OPEN_PROTOCOL));
  EXPECT_EQ(link_.registerd_protocol.count(LINKWIRE_TYPE_ZEQT), 0u);

  // The inquiry is answered with the protocol state, here busy. The call still returns true,
  // because the result tells that the command was handled, not that the link is ready.
  link_.set_protocol_ready(false);
  device_.send_fundamental(UART_INQUIRY_STATUS);
  EXPECT_TRUE(link_.receive_device_command(UART_INQUIRY_STATUS));
  link_.set_protocol_ready();
  device_.send_fundamental(UART_INQUIRY_STATUS);
  EXPECT_TRUE(link_.receive_device_command(UART_INQUIRY_STATUS));

  EXPECT_EQ(device_.host_responses(),
            (std::vector<int>{LINKWIRE_OK, LINKWIRE_OK, LINKWIRE_NOT_SUPPORT_PROTOCOL, LINKWIRE_BUSY,
                              LINKWIRE_OK}));
}

TEST_F(DeviceCommandTest, BaudRateIsAnsweredAtTheOldRateThenSwitched) {
  device_.send_fundamental(UART_SET_BAUDRATE, hex("00 10 0E 00"));
  // The response is written before the port switches.
  std::size_t ioctls_at_response = 99;
  // The hook notes how many ioctls had been made at the host's write. It starts from 99 so that a
  // response that is never written cannot pass for the expected 0. The order matters because the
  // device still listens at the old rate until it has the answer.
  transport_.set_on_host_write([&](ByteView) { ioctls_at_response = transport_.ioctls().size(); });
  EXPECT_TRUE(link_.receive_device_command(UART_SET_BAUDRATE));
  EXPECT_EQ(ioctls_at_response, 0u);
  ASSERT_EQ(transport_.ioctls().size(), 1u);
  EXPECT_EQ(transport_.ioctls()[0].cmd, "set baudrate");
  // The payload 00 10 0E 00 is little-endian 0x000E1000, which is 921600.
  EXPECT_EQ(transport_.ioctls()[0].para, IoctlArgs{921600LL});
  EXPECT_EQ(link_.baudrate, 921600);
}

TEST_F(DeviceCommandTest, MalformedPayloadsAreAnsweredAsUnreadableWithoutThrowing) {
  link_.registerd_protocol[LINKWIRE_TYPE_VRDL] = false;
  struct Case {
    const char* name;
    int command;
    const char* payload;
  };
  const Case cases[] = {
      {"open without a type", UART_OPEN_PROTOCOL, ""},
      {"baud rate of 3 bytes", UART_SET_BAUDRATE, "00 10 0E"},
      {"baud rate of 5 bytes", UART_SET_BAUDRATE, "00 10 0E 00 00"},
      {"baud rate without payload", UART_SET_BAUDRATE, ""},
      {"information without record", UART_REPORT_PROTOCOL_INFO, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device_.send_fundamental(c.command, hex(c.payload));
    // Starts as true so that a handler that throws before returning also fails the check for
    // false.
    bool result = true;
    EXPECT_NO_THROW(result = link_.receive_device_command(c.command));
    EXPECT_FALSE(result);
    EXPECT_EQ(device_.host_responses().back(), LINKWIRE_RX_ERR);
  }
  // One response per case, five in all: a bad payload is neither left unanswered nor answered
  // twice.
  EXPECT_EQ(device_.host_responses().size(), std::size(cases));
  // From here on the checks show that the refused commands left the protocol entry, rate, payload
  // size and port as they were.
  EXPECT_FALSE(link_.registerd_protocol.at(LINKWIRE_TYPE_VRDL));
  EXPECT_EQ(link_.baudrate, LINKWIRE_DEFAULT_BAUDRATE);
  EXPECT_EQ(link_.uart_rx_payload_max_size, 1024u);
  EXPECT_TRUE(transport_.ioctls().empty());
}

class ReliableDeviceCommandTest : public LinkTest {
 protected:
  // Makes the fixture's transport a reliable one, which the base constructor then registers with
  // the link.
  ReliableDeviceCommandTest() : LinkTest(true) {}
};

TEST_F(ReliableDeviceCommandTest, BaudRateOnAReliableTransportChangesNothing) {
  // The handler is called directly with its optional payload. A valid rate and no payload at all
  // both give true, so on a reliable transport the payload does not decide the result, and no
  // response is written.
  EXPECT_TRUE(link_.device_change_baudrate(hex("00 10 0E 00")));
  EXPECT_TRUE(link_.device_change_baudrate(std::nullopt));
  EXPECT_TRUE(transport_.writes().empty());
  EXPECT_TRUE(transport_.ioctls().empty());
  EXPECT_EQ(link_.baudrate, LINKWIRE_DEFAULT_BAUDRATE);
}

}  // namespace
}  // namespace vrdl

// Link settings and connection control: the device is told first and the
// host side follows only its LINKWIRE_OK; a reliable transport needs no
// exchange and refuses a transparent switch.
#include <gtest/gtest.h>

#include "core/console.h"
#include "core/error.h"
#include "handshake_fakes.h"
#include "link_fixture.h"

namespace vrdl {
namespace {

using SettingsTest = LinkTest;

constexpr int kVrdl = LINKWIRE_TYPE_VRDL * 256;

TEST_F(SettingsTest, BaudRateSwitchesTheHostOnlyAfterTheDeviceAccepted) {
  // Starts at a value the check cannot accept, so the test also fails if the device handler never
  // runs.
  std::size_t ioctls_when_asked = 99;
  // The handler runs while the command is being answered, so the ioctl count it records shows
  // whether the host had already switched. Switching earlier would leave the host unable to read
  // an answer sent at the old rate.
  device_.on_fundamental(UART_SET_BAUDRATE, [&](const devsim::Frame& f) {
    ioctls_when_asked = transport_.ioctls().size();
    return get_le32(f.payload.data()) == 3000000 ? LINKWIRE_NOT_SUPPORT_BAUDRATE : LINKWIRE_OK;
  });
  EXPECT_TRUE(link_.setting_cmd_Dict.at("baudrate")(921600));
  EXPECT_EQ(ioctls_when_asked, 0u);
  // 921600 is 0x000E1000, sent as 32 bits with the low byte first.
  EXPECT_EQ(device_.data_frames().back().payload, hex("00 10 0E 00"));
  ASSERT_EQ(transport_.ioctls().size(), 1u);
  EXPECT_EQ(transport_.ioctls()[0].para, IoctlArgs{921600LL});
  EXPECT_EQ(link_.baudrate, 921600);

  // The current rate: nothing to do.
  const auto frames = device_.frames().size();
  EXPECT_TRUE(link_.change_baudrate(921600));
  EXPECT_EQ(device_.frames().size(), frames);

  // Refused: both sides stay, and the operator is told.
  {
    ScopedConsoleCapture capture;
    EXPECT_FALSE(link_.change_baudrate(3000000));
    EXPECT_EQ(capture.text(), "change uart transfer baudrate to 3000000 FAIL, restore to baudrate 921600.\n");
  }
  // The count is still one: the host never left 921600, so the restore in the message needs no
  // ioctl.
  EXPECT_EQ(transport_.ioctls().size(), 1u);
  EXPECT_EQ(link_.baudrate, 921600);
  EXPECT_FALSE(logged("FAIL, restore"));  // standard output only

  // A rate that cannot be encoded is refused before anything is sent.
  EXPECT_THROW(link_.change_baudrate(-1), Error);
  // This is one more than the largest 32-bit value. The frame count below rises by one for the
  // refused 3000000 and by nothing for these two.
  EXPECT_THROW(link_.change_baudrate(0x100000000LL), Error);
  EXPECT_EQ(device_.frames().size(), frames + 1);
}

TEST_F(SettingsTest, PayloadSizesCrossOver) {
  {
    ScopedConsoleCapture capture;
    // A single value sets both directions. On the wire it becomes two 16-bit fields, 0x1000 twice.
    EXPECT_TRUE(link_.setting_cmd_Dict.at("payload")(4096));
    EXPECT_EQ(capture.text(), "SUCCESSLY change device packet payload size to: TX:4096, TX:4096\n");
  }
  EXPECT_EQ(device_.data_frames().back().payload, hex("00 10 00 10"));
  EXPECT_EQ(link_.uart_tx_payload_max_size, 4096u);
  EXPECT_EQ(link_.uart_rx_payload_max_size, 4096u);

  // Traffic at the new size: one packet of 4096 each way.
  Bytes block(4096);
  // The bytes repeat after 256, so the block checks length and content but would not reveal two
  // swapped 256-byte stretches.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(link_.write_linkwire_payload(block, block.size(), kVrdl), 4096u);
  EXPECT_EQ(device_.data_frames().back().payload.size(), 4096u);
  device_.send_data(kVrdl, block);
  Bytes back(4096);
  EXPECT_EQ(link_.read_linkwire_payload(back, 4096, kVrdl, 1), 4096u);
  EXPECT_EQ(back, block);

  // The arguments are named from the device's side: it sends up to 1024 and receives up to 256.
  // The host therefore takes 256 as its transmit limit and 1024 as its receive limit. Equal sizes,
  // as above, would hide a mix-up.
  EXPECT_TRUE(link_.set_payload_size(1024, 256));
  EXPECT_EQ(device_.data_frames().back().payload, hex("00 04 00 01"));
  EXPECT_EQ(link_.uart_tx_payload_max_size, 256u);
  EXPECT_EQ(link_.uart_rx_payload_max_size, 1024u);

  device_.on_fundamental(UART_SET_PAYLOAD_SIZE, [](const devsim::Frame&) { return LINKWIRE_ERR; });
  {
    ScopedConsoleCapture capture;
    EXPECT_FALSE(link_.set_payload_size(512));
    EXPECT_EQ(capture.text(), "FAILED to change device packet payload size!\n");
  }
  // A refusal leaves the limits of the last accepted change in force, so the two sides still
  // agree.
  EXPECT_EQ(link_.uart_tx_payload_max_size, 256u);
  // Each size travels in 16 bits, so 65536 is the first value too large; a negative size is
  // refused as well.
  EXPECT_THROW(link_.set_payload_size(65536), Error);
  EXPECT_THROW(link_.set_payload_size(512, -1), Error);
}

TEST_F(SettingsTest, TransparentOnAndOff) {
  EXPECT_TRUE(link_.setting_cmd_Dict.at("transparent")(1));
  EXPECT_TRUE(link_.transparent);
  EXPECT_TRUE(device_.transparent());
  // The switch is sent as a 32-bit number, 1 for on and 0 for off, in an ordinary framed packet,
  // as the link is not yet transparent.
  EXPECT_EQ(device_.data_frames().back().payload, le32(1));
  EXPECT_TRUE(logged("Turn on transparent mode"));

  // Raw both ways now.
  const Bytes data = hex("01 02 03 04 05");
  EXPECT_EQ(link_.write_linkwire_payload(data, data.size(), kVrdl), 5u);
  EXPECT_EQ(device_.raw(), data);
  short_waits();
  device_.send_raw(data);
  Bytes back(5);
  EXPECT_EQ(link_.read_linkwire_payload(back, 5, kVrdl, 1), 5u);
  EXPECT_EQ(back, data);

  // The device takes the switch-off as raw bytes while it is transparent;
  // here it is back in framed mode first, as after its own time-out.
  device_.set_transparent(false);
  EXPECT_TRUE(link_.transparent_switch(false));
  EXPECT_FALSE(link_.transparent);
  EXPECT_EQ(device_.data_frames().back().payload, le32(0));
  EXPECT_TRUE(logged("Turn off transparent mode"));
  // Off is sent even when the link is not transparent.
  EXPECT_TRUE(link_.transparent_switch(false));

  // Refused by the device: unchanged.
  device_.on_fundamental(USP_TRANSPARENT_SWITCH, [](const devsim::Frame&) { return LINKWIRE_ERR; });
  // The host flag follows the device's answer, so a refusal must not leave the host sending raw
  // bytes to a device that expects frames.
  EXPECT_FALSE(link_.transparent_switch(true));
  EXPECT_FALSE(link_.transparent);
}

TEST_F(SettingsTest, TransparentIsNotTriedAfterAnyRetransmission) {
  for (auto* counter : {&link_.tx_retry_count, &link_.rx_retry_count}) {
    // Both counters are cleared before one is set, so each round shows that a single
    // retransmission in that direction alone blocks the switch. The unchanged frame count shows
    // that the device is not even asked.
    link_.tx_retry_count = link_.rx_retry_count = 0;
    *counter = 1;
    const auto frames = device_.frames().size();
    EXPECT_FALSE(link_.transparent_switch(true));
    EXPECT_EQ(device_.frames().size(), frames);
  }
}

TEST_F(SettingsTest, RebootDisconnectAndInquiry) {
  // No handshake runs in this test, so the flag is set by hand to make its clearing visible.
  link_.usp_connection = true;
  EXPECT_TRUE(link_.reboot(1000));
  // The delay goes out as a 32-bit number: 1000 is 0x3E8.
  EXPECT_EQ(device_.data_frames().back().payload, hex("E8 03 00 00"));
  EXPECT_FALSE(link_.usp_connection);

  link_.usp_connection = true;
  device_.on_fundamental(UART_DISCONNECT, [](const devsim::Frame&) { return LINKWIRE_BUSY; });
  // A device that refuses to disconnect is still connected, so the flag has to stay set until a
  // later attempt is accepted.
  EXPECT_FALSE(link_.disconnect());
  EXPECT_TRUE(link_.usp_connection);
  device_.on_fundamental(UART_DISCONNECT, [](const devsim::Frame&) { return LINKWIRE_OK; });
  EXPECT_TRUE(link_.disconnect());
  EXPECT_FALSE(link_.usp_connection);
  EXPECT_EQ(device_.data_frames().back().command(), UART_DISCONNECT);
  EXPECT_TRUE(device_.data_frames().back().payload.empty());

  device_.set_inquiry_status(LINKWIRE_BUSY);
  EXPECT_EQ(link_.inquiry_status(), LINKWIRE_BUSY);
  device_.set_inquiry_status(LINKWIRE_OK);
  EXPECT_EQ(link_.inquiry_status(), LINKWIRE_OK);
  short_waits();
  device_.queue_ack_fault(devsim::AckFault::drop());
  // The wait goes on only while the answer is busy. A lost acknowledgement gives another status,
  // which ends the wait and is returned as it is.
  EXPECT_EQ(link_.wait_device_not_busy(), LINKWIRE_ERR);
}

TEST(WaitDeviceNotBusy, BusyDeviceGivesMinusOneAfterSixtySecondsOfFakeTime) {
  FakeClock fake;
  ScopedClock scoped(fake);
  testkit::TempDir dir;
  Logger log((dir / "link.log").string(), CRITICAL + 10, CRITICAL + 10);
  TimedTransport transport(fake);
  // The transport moves the fake clock by half a second per read, so the sixty seconds pass
  // without real waiting.
  transport.per_read = 0.5;
  devsim::SimDevice device(transport);
  Linkwire link(log);
  link.interface_register(transport);
  link.load_math_lib(VRDL_BIN_DIR);
  device.set_inquiry_status(LINKWIRE_BUSY);
  const auto t0 = fake.now();
  EXPECT_EQ(link.wait_device_not_busy(), -1);
  const double took = std::chrono::duration<double>(fake.now() - t0).count();
  EXPECT_GT(took, 60.0);
  EXPECT_LE(took, 60.5);
  // After 120 inquiries exactly 60.0 s have passed, which is not yet over the limit; the 121st
  // brings it to 60.5 and ends the wait.
  EXPECT_EQ(device.data_frames().size(), 121u);  // back to back, one per 0.5 s
}

// The true passed to the base fixture selects a reliable transport, which makes the link
// transparent from the start.
class ReliableSettingsTest : public LinkTest {
 protected:
  ReliableSettingsTest() : LinkTest(true) {}
};

TEST_F(ReliableSettingsTest, NothingReachesTheWireAndTransparentIsRefused) {
  EXPECT_TRUE(link_.transparent);  // from the registration
  EXPECT_TRUE(link_.change_baudrate(921600));
  EXPECT_TRUE(link_.change_baudrate(-1));  // nothing to encode either
  EXPECT_TRUE(link_.set_payload_size(4096));
  // 70000 would throw on a plain serial link because it does not fit 16 bits; here the size is
  // never encoded, so the call succeeds.
  EXPECT_TRUE(link_.set_payload_size(70000));
  EXPECT_FALSE(link_.transparent_switch(true));
  // Switching off is refused as well as switching on, so the link keeps the mode it got at
  // registration.
  EXPECT_FALSE(link_.setting_cmd_Dict.at("transparent")(0));
  EXPECT_TRUE(transport_.writes().empty());
  EXPECT_TRUE(transport_.ioctls().empty());
  // A true result here means that nothing had to be done, not that the value was taken: rate and
  // sizes keep their defaults.
  EXPECT_EQ(link_.baudrate, LINKWIRE_DEFAULT_BAUDRATE);
  EXPECT_EQ(link_.uart_tx_payload_max_size, 1024u);
  EXPECT_TRUE(link_.transparent);

  // The status comes from the transport.
  EXPECT_EQ(link_.inquiry_status(), LINKWIRE_OK);
  transport_.set_present(false);
  // An absent device is not a busy one, so the wait returns the disconnect status at once instead
  // of polling for a minute.
  EXPECT_EQ(link_.wait_device_not_busy(), LINKWIRE_DISCONNECT);
  // One ioctl belongs to the inquiry and one to the wait, so both take their status from the
  // transport and write no packet.
  ASSERT_EQ(transport_.ioctls().size(), 2u);
  EXPECT_EQ(transport_.ioctls()[1].cmd, "state_inquiry");
  EXPECT_TRUE(transport_.writes().empty());
}

}  // namespace
}  // namespace vrdl

// The bytes on the wire: fundamental commands, responses, data packets and
// sequence numbers, compared byte for byte with hand-checked frames.
#include <gtest/gtest.h>

#include "link_fixture.h"

namespace vrdl {
namespace {

using FrameTest = LinkTest;

// The expected frame is spelled out as hex text instead of being built from the payload, so an
// error in the framing code cannot cancel itself out.
struct CommandCase {
  const char* name;
  int command;
  Bytes payload;
  const char* wire;  // head + CRC-16 + payload
};

// The head is six bytes: packet type, protocol type and sequence number sharing one byte, payload
// length in little-endian, command, and a check byte over the head. For "open protocol 8" that is
// 01, 00, 04 00, 6F, then 6F as the check byte. The payload's own CRC-16 comes between head and
// payload.
TEST_F(FrameTest, FundamentalCommandsAreFramedByteForByte) {
  Bytes sizes;
  // Both sizes are 16-bit little-endian, so 1024 and 256 become 00 04 00 01.
  append_le16(sizes, 1024);
  append_le16(sizes, 256);
  const CommandCase cases[] = {
      {"connect", UART_CONNECT, {}, "01 00 00 00 63 3B"},
      {"inquiry", UART_INQUIRY_STATUS, {}, "01 00 00 00 69 E0"},
      {"open protocol 8", UART_OPEN_PROTOCOL, le32(8), "01 00 04 00 6F 6F  C3 85  08 00 00 00"},
      {"transparent on", USP_TRANSPARENT_SWITCH, le32(1), "01 00 04 00 74 C6  B4 76  01 00 00 00"},
      {"transparent off", USP_TRANSPARENT_SWITCH, le32(0), "01 00 04 00 74 C6  00 00  00 00 00 00"},
      {"payload sizes", UART_SET_PAYLOAD_SIZE, sizes, "01 00 04 00 70 02  E1 CC  00 04 00 01"},
      {"reboot 500 ms", UART_REBOOT, le32(500), "01 00 04 00 52 E6  8C 62  F4 01 00 00"},
      // The worked example: 921600 is 00 10 0E 00 little-endian.
      {"baud rate 921600", UART_SET_BAUDRATE, le32(921600), "01 00 04 00 62 23  6C 60  00 10 0E 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport_.clear_writes();
    // Each command advances the number, which sits in the second byte and enters the check byte;
    // without the reset only the first case would match its frame.
    link_.out_seq_number = 0;
    device_.set_transparent(false);  // the device obeys 't'; keep it framing
    EXPECT_EQ(link_.send_fundamental_cmd(c.command, c.payload), LINKWIRE_OK);
    EXPECT_EQ(transport_.written(), hex(c.wire));
    // Head, CRC-16 and payload go out as three writes; a bare head as one.
    EXPECT_EQ(transport_.writes().size(), c.payload.empty() ? 1u : 3u);
  }
}

// The delay is a 32-bit little-endian number of milliseconds: 500 is 0x01F4, sent as F4 01 00 00.
// The connection flag is cleared only when the device acknowledges with OK.
TEST_F(FrameTest, RebootSendsItsDelayAndClosesOnAcknowledgement) {
  link_.usp_connection = true;
  EXPECT_TRUE(link_.reboot(500));
  EXPECT_EQ(transport_.written(), hex("01 00 04 00 52 E6  8C 62  F4 01 00 00"));
  EXPECT_FALSE(link_.usp_connection);

  link_.usp_connection = true;
  // The handler's return value is the status the simulated device acknowledges with. A busy device
  // has not rebooted, so the link must stay connected.
  device_.on_fundamental(UART_REBOOT, [](const devsim::Frame&) { return LINKWIRE_BUSY; });
  EXPECT_FALSE(link_.reboot(500));
  EXPECT_TRUE(link_.usp_connection);
}

// The number is the link's own count, not the command's: the baud rate packet used 0, so the
// connect carries 01 in its second byte and therefore another check byte than 63 3B.
TEST_F(FrameTest, NextPacketAfterTheBaudRateExampleCarriesSequenceNumberOne) {
  link_.send_fundamental_cmd(UART_SET_BAUDRATE, le32(921600));
  transport_.clear_writes();
  link_.send_fundamental_cmd(UART_CONNECT);
  EXPECT_EQ(transport_.written(), hex("01 01 00 00 63 A0"));
}

// A response is a bare six-byte head with the status in the place of the command, and the return
// value is the number of bytes written. The table gives the check byte expected for each status.
TEST_F(FrameTest, ResponsesCarryEachStatus) {
  const std::pair<int, const char*> cases[] = {
      {LINKWIRE_OK, "CC"},
      {LINKWIRE_BUSY, "FD"},
      {LINKWIRE_ERR, "17"},
      {LINKWIRE_TX_ERR, "26"},
      {LINKWIRE_RX_ERR, "B1"},
      {LINKWIRE_DATA_CHECK_FAIL, "80"},
      {LINKWIRE_PAYLOAD_TOOLARGE, "D3"},
      {LINKWIRE_TIMEOUT, "4B"},
      {LINKWIRE_DISCONNECT, "7A"},
      {LINKWIRE_CONNECT_TIMEOUT, "29"},
      {UART_CHANNEL_OCCUPIED, "18"},
      {LINKWIRE_NOT_EXPECT_PROTOCOL, "90"},
      {LINKWIRE_NOT_SUPPORT_PROTOCOL, "A1"},
      {LINKWIRE_NOT_SUPPORT_BAUDRATE, "4A"},
      {LINKWIRE_NOT_SUPPORT_CMD, "7B"},
      {LINKWIRE_FUNDAMENTAL_CMD, "28"},
  };
  for (const auto& [status, crc] : cases) {
    SCOPED_TRACE(status);
    transport_.clear_writes();
    EXPECT_EQ(link_.send_response(status), 6);
    Bytes expect = {0x05, 0, 0, 0, static_cast<std::uint8_t>(status)};
    expect.push_back(hex(crc)[0]);
    EXPECT_EQ(transport_.written(), expect);
    // The link keeps the head it built last in this member, so it must equal what went out.
    EXPECT_EQ(Bytes(link_.packet_head_data.begin(), link_.packet_head_data.end()), expect);
    EXPECT_EQ(device_.host_responses().back(), status);
  }
  // Responses carry no sequence number.
  EXPECT_EQ(link_.out_seq_number, 0);
}

TEST_F(FrameTest, VrdlDataPacket) {
  Bytes data;
  for (int i = 0; i < 16; ++i) data.push_back(static_cast<std::uint8_t>(i));
  // The type goes in the upper byte of the protocol word: 8 * 256 is 0x0800, which leaves command
  // 0. On the wire that is 80 in the second byte, and the length of 16 is 10 00.
  EXPECT_EQ(link_.write_linkwire_payload(data, data.size(), LINKWIRE_TYPE_VRDL * 256), 16u);
  EXPECT_EQ(transport_.written(), hex("01 80 10 00 00 86  3D 51  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"));
  auto frames = device_.data_frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].payload_ok);
  EXPECT_EQ(frames[0].protocol(), LINKWIRE_TYPE_VRDL);
}

TEST_F(FrameTest, ZeroLengthPacketIsTheHeadAloneWhateverDataIsGiven) {
  Bytes data = {1, 2, 3};
  // The length argument decides, not the size of the buffer: with 0, the three bytes and their
  // CRC-16 are left out.
  EXPECT_EQ(link_.send_uart_data_packet(data, 0, UART_INQUIRY_STATUS), LINKWIRE_OK);
  EXPECT_EQ(transport_.written(), hex("01 00 00 00 69 E0"));
}

// The number has four bits. Packets 0 to 15 use 0 to 15, the seventeenth uses 0 again, and so 1 is
// due next.
TEST_F(FrameTest, SequenceNumbersWrapAfterFifteenAndRepeatOnRetransmission) {
  for (int i = 0; i < 17; ++i) link_.send_fundamental_cmd(UART_INQUIRY_STATUS);
  auto frames = device_.data_frames();
  ASSERT_EQ(frames.size(), 17u);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(frames[i].seq(), i % 16) << i;
  EXPECT_EQ(frames[15].wire, hex("01 0F 00 00 69 6E"));

  // Sequence number 1 is next; the device reports damage three times.
  device_.queue_ack_fault(devsim::AckFault::with_status(LINKWIRE_DATA_CHECK_FAIL), 3);
  // Three damaged acknowledgements and one good one make four transmissions, within the default
  // retry count of 5. The number moves on only when the packet is finished, which lets the device
  // recognise a repetition.
  EXPECT_EQ(link_.send_fundamental_cmd(UART_SET_BAUDRATE, le32(921600)), LINKWIRE_OK);
  link_.send_fundamental_cmd(UART_INQUIRY_STATUS);
  frames = device_.data_frames();
  ASSERT_EQ(frames.size(), 17u + 4u + 1u);
  for (int i = 17; i < 21; ++i) {
    EXPECT_EQ(frames[i].seq(), 1);
    EXPECT_EQ(frames[i].wire, frames[17].wire);  // the same bytes each time
  }
  // The four transmissions used up a single number, so the inquiry after them carries 2 and not 5.
  EXPECT_EQ(frames[21].seq(), 2);
}

TEST_F(FrameTest, ProtocolWordSplitsIntoTypeAndCommandByte) {
  // Type 2 in the upper nibble of byte 1, command 0x5A in byte 4.
  link_.send_uart_data_packet({}, 0, 0x025A, UART_PACKET_TYPE_ISO);
  // The type nibble 2 is joined with sequence number 0, which gives 0x20. The last argument
  // replaces the default packet type in byte 0.
  Bytes w = transport_.written();
  ASSERT_EQ(w.size(), 6u);
  EXPECT_EQ(w[0], UART_PACKET_TYPE_ISO);
  EXPECT_EQ(w[1], 0x20);
  EXPECT_EQ(w[4], 0x5A);
}

}  // namespace
}  // namespace vrdl

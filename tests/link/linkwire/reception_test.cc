// Reception: the head search among console text, split and refused heads,
// responses, payload checks, fundamental commands and device commands.
#include <gtest/gtest.h>

#include <string>

#include "core/clock.h"
#include "devsim/wire.h"
#include "link_fixture.h"

namespace vrdl {
namespace {

using ReceiveTest = LinkTest;
using devsim::encode_packet;
using devsim::encode_response;

// Copies raw bytes, so zeros and leftovers of an earlier search show up in the result; `n` must
// not exceed the size of `print_string`, as nothing here checks it.
std::string console(const Linkwire& link, std::size_t n) {
  return std::string(link.print_string.begin(), link.print_string.begin() + static_cast<std::ptrdiff_t>(n));
}

TEST_F(ReceiveTest, WholeHeadIsFoundWithOneReadAndLeavesItsPayloadInTheTransport) {
  Bytes payload = {1, 2, 3, 4};
  device_.send_data(0x0800, payload);
  HeadResult r = link_.receive_packet_head(1);
  EXPECT_EQ(r.status, LINKWIRE_OK);
  EXPECT_EQ(r.head.packet_type, UART_PACKET_TYPE_DATA);
  EXPECT_EQ(r.head.protocol(), LINKWIRE_TYPE_VRDL);
  EXPECT_EQ(r.head.payload_len, 4);
  EXPECT_TRUE(link_.head_data_queue.empty());
  EXPECT_EQ(transport_.reads().size(), 1u);
  // The search took only the six head bytes. The 2 CRC bytes and 4 payload bytes wait for
  // `receive_payload`, which must run before the next head search, or they would be searched as
  // console text.
  EXPECT_EQ(transport_.pending(), 2u + 4u);
  PayloadResult p = link_.receive_payload(r.head.payload_len);
  EXPECT_EQ(p.status, LINKWIRE_OK);
  EXPECT_EQ(p.data, payload);
}

TEST_F(ReceiveTest, ConsoleTextBetweenPacketsIsCollected) {
  device_.send_console("OK\r\n");
  device_.send_fundamental(UART_CONNECT);
  device_.send_console("boot done\n");
  device_.send_fundamental(UART_INQUIRY_STATUS);

  HeadResult r = link_.receive_packet_head(1);
  EXPECT_EQ(r.status, LINKWIRE_OK);
  EXPECT_EQ(r.head.predefine_command, UART_CONNECT);
  EXPECT_EQ(console(link_, 4), "OK\r\n");
  // One read of six, then one byte per text byte.
  auto reads = transport_.reads();
  // The first read brings the four text bytes and two bytes of the head. Each text byte dropped
  // from the front makes room for one more, so 1 + 4 = 5 reads complete the head without reading
  // past it.
  ASSERT_EQ(reads.size(), 5u);
  EXPECT_EQ(reads[0].requested, 6u);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(reads[i].requested, 1u);

  r = link_.receive_packet_head(1);
  EXPECT_EQ(r.head.predefine_command, UART_INQUIRY_STATUS);
  // The second search stores from position 0 again, so its ten characters replace the "OK\r\n" of
  // the first one.
  EXPECT_EQ(console(link_, 10), "boot done\n");
}

TEST_F(ReceiveTest, PacketTypeByteWithWrongCrcIsNeitherHeadNorText) {
  // Once 'A' is dropped, the six bytes under test are 01 42 01 00 00 00: the right type, but the
  // last byte is not the CRC of the others. Only the 01 is discarded then, because the real head
  // starts two bytes later and dropping all six would lose it.
  Bytes noise = {'A', UART_PACKET_TYPE_DATA, 'B'};
  device_.send_raw(noise);
  device_.send_fundamental(UART_CONNECT);
  HeadResult r = link_.receive_packet_head(1);
  EXPECT_EQ(r.status, LINKWIRE_OK);
  // The zero in third place shows that the discarded type byte was not stored after the text
  // either.
  EXPECT_EQ(console(link_, 3), std::string("AB\0", 3));
}

TEST_F(ReceiveTest, HeadSplitAcrossReadsIsCompletedByTheNextCall) {
  short_waits();
  Bytes head = encode_packet(UART_PACKET_TYPE_DATA, 0, 0, UART_CONNECT, {});
  device_.send_raw(ByteView(head).first(3));
  HeadResult r = link_.receive_packet_head(1);
  EXPECT_EQ(r.status, LINKWIRE_TIMEOUT);
  EXPECT_EQ(r.head, UART_PACKET_HEAD_T{});
  // The three bytes outlive the time-out in `head_data_queue`, while the caller gets a blank head
  // and so cannot act on half a packet.
  EXPECT_EQ(link_.head_data_queue.size(), 3u);

  device_.send_raw(ByteView(head).subspan(3));
  r = link_.receive_packet_head(1);
  EXPECT_EQ(r.status, LINKWIRE_OK);
  EXPECT_EQ(r.head.predefine_command, UART_CONNECT);
  // With three of six bytes already queued, the link asks for 6 - 3 = 3; asking for six would take
  // bytes that belong to whatever follows the head.
  EXPECT_EQ(transport_.reads().back().requested, 3u);
}

TEST_F(ReceiveTest, NothingArrivingTimesOut) {
  short_waits();
  HeadResult r = link_.receive_packet_head(1);
  EXPECT_EQ(r.status, LINKWIRE_TIMEOUT);
  EXPECT_EQ(r.head, UART_PACKET_HEAD_T{});
}

// A refused head's CRC and payload hold bytes that look like text and like a
// clean acknowledgement; none of them may surface.
Bytes deceptive_payload(std::size_t n) {
  // `n` must be at least 206: the copies are unchecked, and the second one puts a six-byte head at
  // offset 200.
  Bytes p(n, 'z');
  Bytes ack = encode_response(LINKWIRE_OK);
  std::copy(ack.begin(), ack.end(), p.begin() + 100);
  Bytes head = encode_packet(UART_PACKET_TYPE_DATA, 0, 0, UART_CONNECT, {});
  std::copy(head.begin(), head.end(), p.begin() + 200);
  return p;
}

TEST_F(ReceiveTest, TooLongHeadIsSkippedWholeAndTheNextHeadFound) {
  // 1025 is one more than the longest payload accepted. The head itself is intact, so its length
  // can be used to skip the CRC and payload, 2 + 1025 bytes, and land exactly on the next head.
  device_.send_data(0x0800, deceptive_payload(1025));
  device_.send_fundamental(UART_INQUIRY_STATUS);
  HeadResult r = link_.receive_packet_head(1);
  EXPECT_EQ(r.status, LINKWIRE_OK);
  EXPECT_EQ(r.head.predefine_command, UART_INQUIRY_STATUS);
  EXPECT_EQ(link_.print_string[0], 0);  // no payload byte went to the console
  EXPECT_EQ(transport_.pending(), 0u);
  EXPECT_TRUE(logged("Receive INVALID packet head!"));
  // The length travels low byte first: 1025 is 0x0401, hence 01 04 after the type and protocol
  // bytes.
  EXPECT_TRUE(logged("01 80 01 04 00"));  // the six head bytes at debug level
}

TEST_F(ReceiveTest, TooLongHeadWithNothingAfterGivesRxErrWithTheRefusedHead) {
  short_waits();
  device_.send_data(0x0800, deceptive_payload(1025));
  HeadResult r = link_.receive_packet_head(1);
  // A refused head changes the outcome of a search that then finds nothing: the caller gets
  // LINKWIRE_RX_ERR instead of LINKWIRE_TIMEOUT and can tell a bad packet from silence.
  EXPECT_EQ(r.status, LINKWIRE_RX_ERR);
  EXPECT_EQ(r.head.payload_len, 1025);
  EXPECT_EQ(transport_.pending(), 0u);

  // The connect command hidden in a refused packet is not taken for one.
  device_.send_data(0x0800, deceptive_payload(2000));
  PayloadResult c = link_.receive_fundamental_cmd(UART_CONNECT);
  EXPECT_EQ(c.status, LINKWIRE_RX_ERR);
  EXPECT_EQ(link_.print_string[0], 0);
  EXPECT_EQ(transport_.pending(), 0u);

  // A head announcing exactly the maximum is accepted.
  device_.send_data(0x0800, Bytes(1024, 1));
  r = link_.receive_packet_head(1);
  EXPECT_EQ(r.status, LINKWIRE_OK);
  EXPECT_EQ(link_.receive_payload(1024).status, LINKWIRE_OK);
}

TEST_F(ReceiveTest, ConsoleTextBeyond65536BytesIsDroppedAndOlderBytesStay) {
  FakeClock fake;  // the search's own time check never fires
  ScopedClock scoped(fake);
  std::string text(70000, 'x');
  // Index 65535 is the last one that fits. The 'y' there would be lost if later text overwrote the
  // final slot instead of being dropped.
  text[65535] = 'y';
  device_.send_console(text);
  device_.send_fundamental(UART_CONNECT);
  EXPECT_EQ(link_.receive_packet_head(1).status, LINKWIRE_OK);
  EXPECT_EQ(link_.print_string.size(), 65536u);
  EXPECT_EQ(link_.print_string_len, 65536u);
  EXPECT_EQ(console(link_, 65536), std::string(65535, 'x') + "y");

  // Each search writes from position 0; what lies beyond stays.
  device_.send_console("ab");
  device_.send_fundamental(UART_CONNECT);
  EXPECT_EQ(link_.receive_packet_head(1).status, LINKWIRE_OK);
  // "ab" fills positions 0 and 1; the 'x' at position 2 is left from the 70000-byte text.
  EXPECT_EQ(console(link_, 3), "abx");
}

TEST_F(ReceiveTest, ResponseSearchPassesOverOtherPackets) {
  device_.send_fundamental(UART_CONNECT);  // 01 00 00 00 63 3B
  device_.send_response(LINKWIRE_DATA_CHECK_FAIL);
  EXPECT_EQ(link_.receive_response(), LINKWIRE_DATA_CHECK_FAIL);
  // To this search a head of another type is plain text, so even its 01 type byte is stored,
  // unlike in `receive_packet_head`.
  EXPECT_EQ(Bytes(link_.print_string.begin(), link_.print_string.begin() + 6), hex("01 00 00 00 63 3B"));
  EXPECT_EQ(transport_.pending(), 0u);
}

TEST_F(ReceiveTest, ResponseResults) {
  short_waits();
  // No response: LINKWIRE_ERR, never LINKWIRE_TIMEOUT.
  EXPECT_EQ(link_.receive_response(), LINKWIRE_ERR);
  // A response-type head with a length field is no clean response.
  device_.send_raw(encode_packet(UART_PACKET_TYPE_RSP, 0, 0, LINKWIRE_OK, Bytes{1, 2}));
  EXPECT_EQ(link_.receive_response(), LINKWIRE_ERR);
  // Clears what is left of the refused packet, so that the reads below start from an empty
  // transport.
  transport_.discard(-1);

  // A queued response is taken without reading.
  UART_PACKET_HEAD_T queued;
  queued.packet_type = UART_PACKET_TYPE_RSP;
  queued.predefine_command = LINKWIRE_BUSY;
  link_.respond_packet_list.push_back(queued);
  // The queued and the incoming response differ on purpose: BUSY first and OK second proves that
  // the list is served before the transport.
  device_.send_response(LINKWIRE_OK);
  const std::size_t reads = transport_.reads().size();
  EXPECT_EQ(link_.receive_response(), LINKWIRE_BUSY);
  EXPECT_EQ(transport_.reads().size(), reads);
  EXPECT_TRUE(link_.respond_packet_list.empty());
  EXPECT_EQ(link_.receive_response(), LINKWIRE_OK);
}

TEST_F(ReceiveTest, PayloadCheck) {
  short_waits();
  Bytes payload(16, 0xAB);
  // The CRC comes before the payload, low byte first, so 34 12 is read as 0x1234.
  device_.send_raw(Bytes{0x34, 0x12});
  device_.send_raw(payload);
  PayloadResult p = link_.receive_payload(16);
  EXPECT_EQ(p.status, LINKWIRE_DATA_CHECK_FAIL);  // 0x1234 is not its CRC
  EXPECT_EQ(p.data, payload);
  EXPECT_FALSE(logged("no enough data"));

  device_.send_raw(Bytes{0x34, 0x12, 1, 2, 3});
  p = link_.receive_payload(16);
  EXPECT_EQ(p.status, LINKWIRE_DATA_CHECK_FAIL);
  // A short payload gives the same status as a wrong CRC and still hands over the bytes that came;
  // only the log line tells the two apart.
  EXPECT_EQ(p.data, (Bytes{1, 2, 3}));
  EXPECT_TRUE(logged("no enough data received, expect: 16, read: 3."));
}

TEST_F(ReceiveTest, FundamentalCommands) {
  short_waits();
  device_.send_fundamental(UART_CONNECT);
  PayloadResult r = link_.receive_fundamental_cmd(UART_CONNECT);
  EXPECT_EQ(r.status, LINKWIRE_OK);
  EXPECT_FALSE(r.data);
  EXPECT_TRUE(logged("received fundamental command: c"));

  Bytes info(14, 7);
  device_.send_fundamental(UART_REPORT_PROTOCOL_INFO, info);
  r = link_.receive_fundamental_cmd(UART_CONNECT);
  // The payload is read and returned even though the command is not the awaited one, which also
  // keeps it out of the next search.
  EXPECT_EQ(r.status, LINKWIRE_NOT_SUPPORT_CMD);
  EXPECT_EQ(r.data, info);

  device_.send_response(LINKWIRE_OK);
  r = link_.receive_fundamental_cmd(UART_CONNECT);
  EXPECT_EQ(r.status, LINKWIRE_NOT_SUPPORT_CMD);
  EXPECT_FALSE(r.data);

  device_.send_fundamental(UART_SET_BAUDRATE, le32(921600));
  // Awaiting 0 accepts whichever command arrives.
  r = link_.receive_fundamental_cmd(0);
  EXPECT_EQ(r.status, LINKWIRE_OK);
  EXPECT_EQ(r.data, le32(921600));

  device_.send_fundamental(UART_SET_BAUDRATE, le32(921600), devsim::PacketFaults::damaged_crc16());
  r = link_.receive_fundamental_cmd(UART_SET_BAUDRATE);
  EXPECT_EQ(r.status, LINKWIRE_DATA_CHECK_FAIL);

  r = link_.receive_fundamental_cmd(UART_CONNECT);
  EXPECT_EQ(r.status, LINKWIRE_TIMEOUT);
  EXPECT_FALSE(r.data);
}

struct DeviceCommandCase {
  const char* name;
  std::function<void(devsim::SimDevice&)> device_sends;
  int awaited;
  bool result;
  std::vector<int> answers;  // responses the host wrote
};

TEST_F(ReceiveTest, ReceiveDeviceCommand) {
  short_waits();
  const Bytes info = hex("21 01 34 12 78 56 05 00 E8 03 00 02 00 04");
  const DeviceCommandCase cases[] = {
      {"expected command runs its handler", [&](auto& d) { d.send_fundamental(UART_REPORT_PROTOCOL_INFO, info); },
       UART_REPORT_PROTOCOL_INFO, true, {LINKWIRE_OK}},
      {"another command is refused, not handled", [](auto& d) { d.send_fundamental(UART_CONNECT); },
       UART_REPORT_PROTOCOL_INFO, false, {LINKWIRE_RX_ERR}},
      {"no handler", [](auto& d) { d.send_fundamental(UART_REBOOT, le32(1)); }, UART_REBOOT, false,
       {LINKWIRE_NOT_SUPPORT_CMD}},
      {"damaged payload", [&](auto& d) { d.send_fundamental(UART_REPORT_PROTOCOL_INFO, info, devsim::PacketFaults::damaged_crc16()); },
       UART_REPORT_PROTOCOL_INFO, false, {LINKWIRE_RX_ERR}},
      {"too-long head", [](auto& d) { d.send_fundamental(UART_REPORT_PROTOCOL_INFO, Bytes(1100, 0)); },
       UART_REPORT_PROTOCOL_INFO, false, {LINKWIRE_RX_ERR}},
      {"time-out", [](auto&) {}, UART_CONNECT, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one device and its response list keeps growing, so each case compares only
    // the answers added after this count.
    const std::size_t before = device_.host_responses().size();
    c.device_sends(device_);
    EXPECT_EQ(link_.receive_device_command(c.awaited), c.result);
    auto answers = device_.host_responses();
    EXPECT_EQ(std::vector<int>(answers.begin() + static_cast<std::ptrdiff_t>(before), answers.end()), c.answers);
    // Refused and damaged packets must be consumed too, or their remains would leak into the next
    // case.
    EXPECT_EQ(transport_.pending(), 0u);
  }
  EXPECT_TRUE(logged("NOT support command: R"));
  EXPECT_EQ(device_.data_frames().size(), 0u);  // the host sent responses only
}

TEST(ReceiveWithoutBinding, PlaceholdersFindNothingAtOnce) {
  Logger log("", CRITICAL + 10, CRITICAL + 10);
  Linkwire link(log);
  link.load_math_lib(VRDL_BIN_DIR);
  EXPECT_EQ(link.receive_packet_head(100).status, LINKWIRE_TIMEOUT);
  // With no CRC received the check cannot pass, so an unbound link reports a failed check here and
  // not a time-out.
  EXPECT_EQ(link.receive_payload(4).status, LINKWIRE_DATA_CHECK_FAIL);
  EXPECT_FALSE(link.receive_device_command(UART_CONNECT, 100));
}

}  // namespace
}  // namespace vrdl

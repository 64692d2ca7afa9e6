// Payload reading: framed reads with re-receive of damaged packets, device
// commands and isochronous packets met during a transfer, transparent reads
// and the isochronous pair.
#include <gtest/gtest.h>

#include <functional>

#include "devsim/wire.h"
#include "link_fixture.h"
#include "testkit/bytes.h"

namespace vrdl {
namespace {

using PayloadReadTest = LinkTest;
using devsim::PacketFaults;

constexpr int kVrdl = LINKWIRE_TYPE_VRDL * 256;

using vrdl::testkit::pattern;

ByteView part(const Bytes& b, std::size_t offset, std::size_t n) { return ByteView(b).subspan(offset, n); }

TEST_F(PayloadReadTest, FramedReadOf4096WithRetransmissionInquiryAndIsoPacketBetween) {
  const Bytes data = pattern(4096);
  device_.send_data(kVrdl, part(data, 0, 1024));
  device_.send_data(kVrdl, part(data, 1024, 1024), PacketFaults::damaged_crc16());
  device_.send_data(kVrdl, part(data, 1024, 1024));  // the device's retransmission
  device_.send_fundamental(UART_INQUIRY_STATUS);
  device_.send_iso(kVrdl, pattern(100, 99));
  device_.send_data(kVrdl, part(data, 2048, 1024));
  device_.send_data(kVrdl, part(data, 3072, 1024));
  link_.set_protocol_ready(false);

  Bytes buffer(4096, 0);
  EXPECT_EQ(link_.read_linkwire_payload(buffer, 4096, kVrdl, 1), 4096u);
  EXPECT_EQ(buffer, data);
  // Damaged packet asked again, inquiry answered with the host's state, the
  // isochronous packet passed over without an answer.
  EXPECT_EQ(device_.host_responses(), (std::vector<int>{LINKWIRE_OK, LINKWIRE_DATA_CHECK_FAIL, LINKWIRE_OK,
                                                        LINKWIRE_BUSY, LINKWIRE_OK, LINKWIRE_OK}));
  EXPECT_EQ(link_.rx_retry_count, 1);
  EXPECT_EQ(transport_.pending(), 0u);
}

TEST_F(PayloadReadTest, FramedReadEndings) {
  short_waits();
  struct Case {
    const char* name;
    std::function<void(devsim::SimDevice&)> device;
    std::size_t buffer, wanted, expect;
    std::vector<int> responses;
  };
  const Bytes one_k = pattern(1024);
  const Case cases[] = {
      {"short packet ends at once",
       [](auto& d) { d.send_data(kVrdl, pattern(512)); },
       4096,
       4096,
       512,
       {LINKWIRE_OK}},
      {"rest of a long packet dropped",
       [&](auto& d) { d.send_data(kVrdl, one_k); },
       4096,
       100,
       100,
       {LINKWIRE_OK}},
      {"wanted capped at the buffer",
       [&](auto& d) { d.send_data(kVrdl, one_k); },
       10,
       4096,
       10,
       {LINKWIRE_OK}},
      {"other protocol acknowledged, not copied",
       [&](auto& d) {
         d.send_data(kVrdl, one_k);
         d.send_data(LINKWIRE_TYPE_STUB * 256, one_k);
       },
       4096,
       4096,
       1024,
       {LINKWIRE_OK, LINKWIRE_OK}},
      {"response ends the read unanswered",
       [&](auto& d) {
         d.send_data(kVrdl, one_k);
         d.send_response(LINKWIRE_OK);
       },
       4096,
       4096,
       1024,
       {LINKWIRE_OK}},
      {"empty data packet ends the read",
       [](auto& d) { d.send_data(kVrdl, {}); },
       4096,
       4096,
       0,
       {LINKWIRE_OK}},
      {"silence", [](auto&) {}, 4096, 4096, 0, {}},
      {"nothing wanted reads nothing", [&](auto& d) { d.send_data(kVrdl, one_k); }, 4096, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    devsim::FakeTransport transport;
    transport.set_time_scale(0.01);
    devsim::SimDevice device(transport);
    Linkwire link(log_);
    link.interface_register(transport);
    link.load_math_lib(VRDL_BIN_DIR);
    c.device(device);
    Bytes buffer(c.buffer + 8, 0xEE);  // a guard beyond the buffer the link gets
    EXPECT_EQ(link.read_linkwire_payload(MutableByteView(buffer.data(), c.buffer), c.wanted, kVrdl, 1),
              c.expect);
    // pattern() depends on the index only, so every case's bytes are one_k's.
    EXPECT_TRUE(
        std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(c.expect), one_k.begin()));
    for (std::size_t i = c.expect; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
    EXPECT_EQ(device.host_responses(), c.responses);
  }
}

TEST_F(PayloadReadTest, DataPacketDamagedRetryCountTimesGivesUp) {
  const Bytes one_k = pattern(1024);
  device_.send_data(kVrdl, one_k);
  for (int i = 0; i < 5; ++i) device_.send_data(kVrdl, one_k, PacketFaults::damaged_crc16());
  Bytes buffer(4096);
  EXPECT_EQ(link_.read_linkwire_payload(buffer, 4096, kVrdl, 1), 1024u);
  EXPECT_EQ(device_.host_responses(),
            (std::vector<int>{LINKWIRE_OK, LINKWIRE_DATA_CHECK_FAIL, LINKWIRE_DATA_CHECK_FAIL,
                              LINKWIRE_DATA_CHECK_FAIL, LINKWIRE_DATA_CHECK_FAIL, LINKWIRE_DATA_CHECK_FAIL}));
  EXPECT_EQ(link_.rx_retry_count, 5);

  // With no tries at all nothing is taken from the stream.
  device_.send_data(kVrdl, one_k);
  link_.retry_count = 0;
  PacketResult r = link_.receive_uart_data_packet(1);
  EXPECT_EQ(r.status, LINKWIRE_TIMEOUT);
  EXPECT_FALSE(r.head);
  EXPECT_FALSE(r.data);
  EXPECT_EQ(link_.read_linkwire_payload(buffer, 4096, kVrdl, 1), 0u);
  EXPECT_EQ(transport_.pending(), 6u + 2u + 1024u);
}

TEST_F(PayloadReadTest, DeviceCommandsDuringATransfer) {
  const Bytes one_k = pattern(1024);
  device_.send_fundamental('x');
  // A garbled baud rate is not acted on: it is asked for again, and the
  // intact copy switches the rate.
  device_.send_fundamental(UART_SET_BAUDRATE, le32(921600), PacketFaults::damaged_crc16());
  device_.send_fundamental(UART_SET_BAUDRATE, le32(921600));
  // Malformed commands are answered as unreadable and the transfer goes on.
  device_.send_fundamental(UART_OPEN_PROTOCOL);
  device_.send_fundamental(UART_SET_BAUDRATE, hex("00 10 0E"));
  device_.send_data(kVrdl, pattern(10));

  Bytes buffer(4096);
  EXPECT_EQ(link_.read_linkwire_payload(buffer, 4096, kVrdl, 1), 10u);
  EXPECT_EQ(device_.host_responses(),
            (std::vector<int>{LINKWIRE_NOT_SUPPORT_CMD, LINKWIRE_DATA_CHECK_FAIL, LINKWIRE_OK,
                              LINKWIRE_RX_ERR, LINKWIRE_RX_ERR, LINKWIRE_OK}));
  EXPECT_TRUE(logged("NOT support fundamental command: x"));
  EXPECT_TRUE(logged("received fundamental command during protocol transfer: b"));
  EXPECT_EQ(link_.baudrate, 921600);
  ASSERT_EQ(transport_.ioctls().size(), 1u);
  EXPECT_EQ(transport_.ioctls()[0].cmd, "set baudrate");
  EXPECT_EQ(transport_.ioctls()[0].para, IoctlArgs{921600LL});
  // Damaged device commands are not the transfer's packets.
  EXPECT_EQ(link_.rx_retry_count, 0);
}

TEST_F(PayloadReadTest, DamagedDeviceCommandsCountAsTries) {
  for (int i = 0; i < 5; ++i)
    device_.send_fundamental(UART_SET_BAUDRATE, le32(921600), PacketFaults::damaged_crc16());
  device_.send_data(kVrdl, pattern(10));
  PacketResult r = link_.receive_uart_data_packet(1);
  EXPECT_EQ(r.status, LINKWIRE_DATA_CHECK_FAIL);
  EXPECT_EQ(device_.host_responses(), std::vector<int>(5, LINKWIRE_DATA_CHECK_FAIL));
  EXPECT_EQ(link_.baudrate, LINKWIRE_DEFAULT_BAUDRATE);
  EXPECT_TRUE(transport_.ioctls().empty());
}

TEST_F(PayloadReadTest, TransparentReadTakesRawBytesUntilTheLineIsSilent) {
  short_waits();
  link_.transparent = true;
  const Bytes data = pattern(300);
  device_.send_raw(data);
  Bytes buffer(1000);
  EXPECT_EQ(link_.read_linkwire_payload(buffer, 1000, 0x1234, 1), 300u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));
  // One read of everything wanted, then one of the rest that finds nothing.
  auto reads = transport_.reads();
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].requested, 1000u);
  EXPECT_EQ(reads[1].requested, 700u);
  EXPECT_TRUE(transport_.writes().empty());

  device_.send_raw(pattern(2000));
  EXPECT_EQ(link_.read_linkwire_payload(buffer, 1000, 0, 1), 1000u);
  EXPECT_EQ(transport_.pending(), 1000u);
}

TEST_F(PayloadReadTest, IsochronousReads) {
  short_waits();
  Bytes buffer(64, 0);
  device_.send_iso(kVrdl, pattern(100));
  EXPECT_EQ(link_.read_linkwire_1_iso_payload(buffer, 64, kVrdl, 1), 64u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), pattern(64).begin()));

  // A response during the read is kept for the next response wait.
  device_.send_response(LINKWIRE_BUSY);
  EXPECT_EQ(link_.read_linkwire_1_iso_payload(buffer, 64, kVrdl, 1), 0u);
  EXPECT_EQ(transport_.pending(), 0u);
  EXPECT_EQ(link_.receive_response(), LINKWIRE_BUSY);

  // Another protocol, a damaged payload, a data packet: nothing stored; one
  // packet is taken per call, even when nothing is wanted.
  device_.send_iso(LINKWIRE_TYPE_STUB * 256, pattern(10));
  device_.send_iso(kVrdl, pattern(10), PacketFaults::damaged_crc16());
  device_.send_data(kVrdl, pattern(10));
  device_.send_iso(kVrdl, pattern(10));
  EXPECT_EQ(link_.read_linkwire_1_iso_payload(buffer, 64, kVrdl, 1), 0u);
  EXPECT_EQ(link_.read_linkwire_1_iso_payload(buffer, 64, kVrdl, 1), 0u);
  EXPECT_EQ(link_.receive_uart_iso_data_packet(1).status, LINKWIRE_OK);
  EXPECT_TRUE(logged("NOT valid ISO packet"));
  EXPECT_EQ(link_.read_linkwire_1_iso_payload(buffer, 0, kVrdl, 1), 0u);
  EXPECT_TRUE(device_.host_responses().empty());
  // The data packet's unread payload and the last packet are still there
  // for the head search, which passes over them as text.
  EXPECT_EQ(link_.receive_uart_iso_data_packet(1).status, LINKWIRE_TIMEOUT);
  EXPECT_TRUE(logged("err: 20"));
}

}  // namespace
}  // namespace vrdl

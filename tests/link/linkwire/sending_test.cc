// Acknowledged sending: retransmission, missing acknowledgements, status
// pass-through, payload splitting and transparent mode.
#include <gtest/gtest.h>

#include "core/error.h"
#include "link_fixture.h"
#include "testkit/bytes.h"

namespace vrdl {
namespace {

using SendTest = LinkTest;

using vrdl::testkit::pattern;

TEST_F(SendTest, DamagedPayloadIsRetransmittedUntilItArrivesIntact) {
  // The device's own CRC-16 check fails twice and it answers 13 each time.
  device_.damage_next_payloads(2);
  Bytes data = pattern(100);
  // The protocol sits in the high byte of this argument, so 8 * 256 is the 0x0800 that other tests
  // pass directly.
  EXPECT_EQ(link_.send_uart_data_packet(data, data.size(), LINKWIRE_TYPE_VRDL * 256), LINKWIRE_OK);
  auto frames = device_.data_frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_FALSE(frames[0].payload_ok);
  EXPECT_FALSE(frames[1].payload_ok);
  EXPECT_TRUE(frames[2].payload_ok);
  EXPECT_EQ(frames[2].payload, data);
  // Three transmissions carry two failures, and the counter follows the failures.
  EXPECT_EQ(link_.tx_retry_count, 2);
}

TEST_F(SendTest, StatusThirteenEveryTimeGivesUpAfterRetryCountTransmissions) {
  // The case of 1 shows that retry_count is the total number of transmissions, not the number of
  // extra ones after the first.
  for (int retries : {5, 2, 1}) {
    SCOPED_TRACE(retries);
    transport_.clear_writes();
    link_.retry_count = retries;
    // The link and the device keep their totals across rounds, so each round compares differences;
    // the write list is cleared instead.
    const long long before = link_.tx_retry_count;
    const std::size_t frames_before = device_.data_frames().size();
    // Exactly as many faults are queued as there will be transmissions, so none is left over to
    // disturb the next round.
    device_.queue_ack_fault(devsim::AckFault::with_status(LINKWIRE_DATA_CHECK_FAIL), retries);
    EXPECT_EQ(link_.send_fundamental_cmd(UART_SET_BAUDRATE, le32(921600)), LINKWIRE_DATA_CHECK_FAIL);
    EXPECT_EQ(device_.data_frames().size() - frames_before, static_cast<std::size_t>(retries));
    // The last failed transmission is counted too, although nothing follows it: one allowed
    // transmission still raises the counter by one.
    EXPECT_EQ(link_.tx_retry_count - before, retries);
    // A packet with a payload takes three writes, so five transmissions make 15.
    EXPECT_EQ(transport_.writes().size(), 3u * retries);
  }
}

TEST_F(SendTest, RetryCountZeroWritesNothing) {
  link_.retry_count = 0;
  // With no transmission allowed, the send still has to report a failure, and it reports the same
  // status as when its tries run out.
  EXPECT_EQ(link_.send_fundamental_cmd(UART_CONNECT), LINKWIRE_DATA_CHECK_FAIL);
  EXPECT_TRUE(transport_.writes().empty());
}

TEST_F(SendTest, NoResponseGivesErrAfterOneTransmissionAndOneSecondWait) {
  short_waits();
  // The device receives the packet but its answer is lost, so the frame count below is 1 although
  // the send fails.
  device_.queue_ack_fault(devsim::AckFault::drop());
  EXPECT_EQ(link_.send_fundamental_cmd(UART_INQUIRY_STATUS), LINKWIRE_ERR);
  EXPECT_EQ(device_.data_frames().size(), 1u);
  EXPECT_EQ(link_.tx_retry_count, 0);
  // The wait was asked of the transport as one second.
  auto reads = transport_.reads();
  ASSERT_FALSE(reads.empty());
  // Six bytes is the size of one response record. The requested timeout stays 1.0 even though
  // short_waits() shortens the real wait.
  EXPECT_EQ(reads.back().requested, 6u);
  EXPECT_DOUBLE_EQ(reads.back().timeout, 1.0);
  EXPECT_EQ(reads.back().returned, 0u);
}

TEST_F(SendTest, DamagedOrLateAcknowledgementCountsAsNoResponse) {
  short_waits();
  device_.queue_ack_fault(devsim::AckFault::corrupt_crc());
  EXPECT_EQ(link_.send_fundamental_cmd(UART_INQUIRY_STATUS), LINKWIRE_ERR);

  // An acknowledgement that comes after the 1 s wait (here 10 ms scaled) is
  // too late for its packet; it is still in the stream for the next wait.
  device_.queue_ack_fault(devsim::AckFault::delayed(0.2));
  EXPECT_EQ(link_.send_fundamental_cmd(UART_INQUIRY_STATUS), LINKWIRE_ERR);
  // One frame for each of the two sends: neither a damaged nor a late acknowledgement causes a
  // retransmission, unlike status 13.
  EXPECT_EQ(device_.data_frames().size(), 2u);
  EXPECT_EQ(link_.receive_response(100), LINKWIRE_OK);
}

TEST_F(SendTest, EveryOtherResponseStatusEndsTheSendAtOnce) {
  // LINKWIRE_ERR in this list means a caller cannot tell a device that answers with it from a
  // missing acknowledgement. The bare 0x77 checks that a status is handed back as received,
  // without being mapped to a named one.
  for (int status : {LINKWIRE_BUSY, LINKWIRE_ERR, LINKWIRE_TX_ERR, LINKWIRE_RX_ERR, LINKWIRE_PAYLOAD_TOOLARGE,
                     LINKWIRE_TIMEOUT, LINKWIRE_DISCONNECT, UART_CHANNEL_OCCUPIED, LINKWIRE_NOT_SUPPORT_CMD,
                     LINKWIRE_FUNDAMENTAL_CMD, 0x77}) {
    SCOPED_TRACE(status);
    const std::size_t before = device_.data_frames().size();
    device_.queue_ack_fault(devsim::AckFault::with_status(status));
    EXPECT_EQ(link_.send_fundamental_cmd(UART_CONNECT), status);
    EXPECT_EQ(device_.data_frames().size(), before + 1);
  }
  EXPECT_EQ(link_.tx_retry_count, 0);
}

TEST_F(SendTest, UnacknowledgedPacketsAreWrittenOnceAndReadNothing) {
  Bytes data = pattern(8);
  // The ISO packet type is enough to skip the wait for an acknowledgement; the data packet on the
  // next line needs the final false argument for that.
  EXPECT_EQ(link_.send_uart_data_packet(data, 8, 0x0800, UART_PACKET_TYPE_ISO), LINKWIRE_OK);
  EXPECT_EQ(link_.send_uart_data_packet(data, 8, 0x0800, UART_PACKET_TYPE_DATA, false), LINKWIRE_OK);
  EXPECT_EQ(transport_.writes().size(), 6u);
  EXPECT_TRUE(transport_.reads().empty());
  // The device acknowledged the data packet anyway; that answer stays unread.
  EXPECT_EQ(transport_.pending(), 6u);
}

TEST_F(SendTest, PayloadIsSplitAtTheTransmitMaximum) {
  Bytes data = pattern(2500);
  // The maximum is 1024 here, so 2500 bytes become 1024 + 1024 + 452, and the result is the number
  // of payload bytes delivered.
  EXPECT_EQ(link_.write_linkwire_payload(data, 2500, 0x0800), 2500u);
  auto frames = device_.data_frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].payload.size(), 1024u);
  EXPECT_EQ(frames[1].payload.size(), 1024u);
  EXPECT_EQ(frames[2].payload.size(), 452u);
  EXPECT_EQ(joined({frames[0].payload, frames[1].payload, frames[2].payload}), data);
  for (const auto& f : frames) EXPECT_TRUE(f.payload_ok);
}

TEST_F(SendTest, SplitStopsAtTheFirstFailedChunk) {
  Bytes data = pattern(2500);
  // Queued faults are used up in order, one per packet: the first chunk is accepted and the second
  // is answered with busy.
  device_.queue_ack_fault(devsim::AckFault::with_status(LINKWIRE_OK));
  device_.queue_ack_fault(devsim::AckFault::with_status(LINKWIRE_BUSY));
  // The second chunk reached the device but was not accepted, so it is left out of the count and
  // the third is never sent. A caller sees a short count, not the status.
  EXPECT_EQ(link_.write_linkwire_payload(data, 2500, 0x0800), 1024u);
  EXPECT_EQ(device_.data_frames().size(), 2u);

  // An empty payload sends no packet at all, not one with a zero length.
  EXPECT_EQ(link_.write_linkwire_payload(data, 0, 0x0800), 0u);
  EXPECT_EQ(device_.data_frames().size(), 2u);
  // A smaller maximum gives smaller chunks.
  link_.uart_tx_payload_max_size = 1000;
  EXPECT_EQ(link_.write_linkwire_payload(data, 2500, 0x0800), 2500u);
  // 2500 bytes at a maximum of 1000 give 1000, 1000 and 500.
  EXPECT_EQ(device_.data_frames().back().payload.size(), 500u);
}

TEST_F(SendTest, TransparentModeWritesRawChunks) {
  link_.transparent = true;
  // Both sides have to be switched, because the device would otherwise try to read the raw bytes
  // as framed packets.
  device_.set_transparent(true);
  Bytes data = pattern(2500);
  EXPECT_EQ(link_.write_linkwire_payload(data, 2500, 0x0800), 2500u);
  auto writes = transport_.writes();
  // Each chunk is a single write here, with no head or checksum around it, and no acknowledgement
  // is read afterwards.
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].size(), 1024u);
  EXPECT_EQ(writes[1].size(), 1024u);
  EXPECT_EQ(writes[2].size(), 452u);
  EXPECT_EQ(device_.raw(), data);
  EXPECT_TRUE(transport_.reads().empty());

  // A write that reports fewer bytes ends the payload with the earlier chunks.
  int calls = 0;
  // All bytes still go out, but the second call claims 1023 of 1024. A partly written chunk does
  // not count, so the result is the first chunk's 1024 rather than 2047.
  link_.write = [&](ByteView b) -> long long {
    transport_.write(b);
    return ++calls == 2 ? static_cast<long long>(b.size()) - 1 : static_cast<long long>(b.size());
  };
  EXPECT_EQ(link_.write_linkwire_payload(data, 2500, 0x0800), 1024u);
}

TEST_F(SendTest, TransparentModeStillFramesSinglePacketsAndResponses) {
  link_.transparent = true;
  link_.send_fundamental_cmd(UART_CONNECT);
  link_.send_response(LINKWIRE_OK);
  // Both are bare six-byte records: a packet without payload has no trailing checksum. In the
  // first, 01 is the type, 00 00 the length and 63 the connect command, 99.
  EXPECT_EQ(transport_.written(), hex("01 00 00 00 63 3B  05 00 00 00 00 CC"));
}

TEST_F(SendTest, RefusesPacketsWhoseHeadWouldMisstateThePayload) {
  Bytes data = pattern(10);
  // The stated length must equal the buffer size for a single packet, and 70000 does not fit the
  // head's 16-bit length field. The splitting call instead refuses a length beyond the buffer.
  EXPECT_THROW(link_.send_uart_data_packet(data, 9, 0x0800), Error);
  Bytes big(70000);
  EXPECT_THROW(link_.send_uart_data_packet(big, big.size(), 0x0800), Error);
  EXPECT_THROW(link_.write_linkwire_payload(data, 11, 0x0800), Error);
  // A maximum of zero could never advance through the payload, so it has to be refused rather than
  // looped on.
  link_.uart_tx_payload_max_size = 0;
  EXPECT_THROW(link_.write_linkwire_payload(data, 10, 0x0800), Error);
  EXPECT_TRUE(transport_.writes().empty());
  // The refusals come before a sequence number is used, so a rejected packet leaves no gap in the
  // numbering.
  EXPECT_EQ(link_.out_seq_number, 0);
}

TEST(SendWithoutBinding, PlaceholdersWriteNothingAndMathIsRequired) {
  Logger log("", CRITICAL + 10, CRITICAL + 10);
  Linkwire link(log);
  EXPECT_THROW(link.send_fundamental_cmd(UART_CONNECT), Error);  // no math object
  // Loading the math library makes framing possible, so the next send gets past the exception and
  // fails for want of an answer instead.
  link.load_math_lib(VRDL_BIN_DIR);
  link.transfer_handle = nullptr;
  // Nothing is read back from the placeholder, so the acknowledgement is missing.
  EXPECT_EQ(link.send_fundamental_cmd(UART_CONNECT), LINKWIRE_ERR);
  link.transparent = true;
  Bytes data(10, 1);
  // The first chunk is already not written in full, so no byte is counted and the call returns 0
  // without throwing.
  EXPECT_EQ(link.write_linkwire_payload(data, 10, 0x0800), 0u);
}

}  // namespace
}  // namespace vrdl

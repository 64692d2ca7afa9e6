// The simulated device's own parts: the fake transport's read semantics, the
// device's frame parser, and its acknowledgements and faults.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "devsim/fake_transport.h"
#include "devsim/frame_parser.h"
#include "devsim/sim_device.h"
#include "devsim/wire.h"
#include "linkwire/linkwire_defs.h"

namespace vrdl::devsim {
namespace {

using std::chrono::milliseconds;
using steady = std::chrono::steady_clock;

// The log of reads keeps what the caller asked for, so the test checks both the bytes returned and
// the recorded calls.
TEST(FakeTransportRead, TakesWhatIsThereAndWaitsOnlyForTheRest) {
  FakeTransport t;
  t.push(Bytes{1, 2, 3});
  t.push(Bytes{4, 5});
  // The read empties the first chunk and takes one byte of the second, which leaves only the 5 for
  // the next read.
  EXPECT_EQ(t.read(4, 10), (Bytes{1, 2, 3, 4}));  // across chunks, no wait
  t.set_time_scale(0.001);
  const auto t0 = steady::now();
  // The time-out of 10 seconds times 0.001 gives 10 ms of real waiting. One of three bytes is
  // there, so the read waits until the deadline and returns that one.
  EXPECT_EQ(t.read(3, 10), (Bytes{5}));  // short after the (scaled) time-out
  EXPECT_GE(steady::now() - t0, milliseconds(10));
  EXPECT_TRUE(t.read(1, 0).empty());
  auto reads = t.reads();
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[1].requested, 3u);
  // The recorded time-out is the unscaled argument, so tests can check the host's values whatever
  // the scale is.
  EXPECT_DOUBLE_EQ(reads[1].timeout, 10);
  EXPECT_EQ(reads[1].returned, 1u);
}

TEST(FakeTransportRead, DelayedBytesWaitTheirTurnAndKeepTheirOrder) {
  FakeTransport t;
  t.push(Bytes{9}, 0.05);
  t.push(Bytes{10});
  // The 10 is due at once but sits behind the 9, which is due after 50 ms, so a read of 1 ms gets
  // neither.
  EXPECT_TRUE(t.read(1, 0.001).empty());
  EXPECT_EQ(t.pending(), 2u);
  EXPECT_EQ(t.read(2, 5), (Bytes{9, 10}));  // wakes when the delayed chunk is due
  t.push(Bytes{1, 2, 3});
  t.discard(2);
  EXPECT_EQ(t.read(5, 0), (Bytes{3}));
}

// The first push wakes the read with two of three bytes, so it must go back to waiting, and the
// second push completes it. The limit of 5 seconds is well under the time-out of 10, so a read
// that slept to its deadline would fail.
TEST(FakeTransportRead, PushFromAnotherThreadWakesAWaitingRead) {
  FakeTransport t;
  std::thread device([&] {
    std::this_thread::sleep_for(milliseconds(20));
    t.push(Bytes{1, 2});
    std::this_thread::sleep_for(milliseconds(20));
    t.push(Bytes{3});
  });
  const auto t0 = steady::now();
  EXPECT_EQ(t.read(3, 10), (Bytes{1, 2, 3}));
  EXPECT_LT(steady::now() - t0, std::chrono::seconds(5));
  device.join();
}

TEST(FrameParser, FramesInPiecesWithStrayBytesBetween) {
  Bytes stream = to_bytes("cccc");
  Bytes a = encode_packet(UART_PACKET_TYPE_DATA, 8, 3, 0, Bytes{1, 2, 3});
  // The last argument damages the head's checksum, so the parser must pass over these six bytes
  // and still find the response right behind them.
  Bytes bad = encode_head(UART_PACKET_TYPE_DATA, 0, 0, 'i', true);
  Bytes b = encode_response(13);
  Bytes c = encode_packet(UART_PACKET_TYPE_DATA, 0, 4, 'b', Bytes{0, 0x10, 0x0E, 0}, PacketFaults::damaged_crc16());
  for (const Bytes* p : {&a, &bad, &b, &c}) stream.insert(stream.end(), p->begin(), p->end());

  FrameParser parser;
  std::vector<Frame> frames;
  // One byte per call puts a call boundary at each possible place, inside heads, checksums and
  // payloads, so the parser's state has to survive between calls.
  for (std::uint8_t byte : stream) parser.feed(ByteView(&byte, 1), frames);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].protocol(), 8);
  EXPECT_EQ(frames[0].seq(), 3);
  EXPECT_EQ(frames[0].payload, (Bytes{1, 2, 3}));
  EXPECT_TRUE(frames[0].payload_ok);
  EXPECT_EQ(frames[0].wire, a);
  EXPECT_EQ(frames[1].head.packet_type, UART_PACKET_TYPE_RSP);
  EXPECT_EQ(frames[1].command(), 13);
  EXPECT_FALSE(frames[2].payload_ok);
  // The magic and the damaged head are stray bytes.
  EXPECT_EQ(parser.stray().size(), 4u + 6u);
}

// The fake transport runs the device's hook inside write(), so an answer is already queued when
// write() returns and a read with time-out 0 finds it. Six bytes are a head without a body.
TEST(SimDevice, AcknowledgesAndInjectsFaults) {
  FakeTransport t;
  SimDevice d(t);
  t.write(encode_packet(UART_PACKET_TYPE_DATA, 0, 0, 'i', {}));
  EXPECT_EQ(t.read(6, 0), encode_response(LINKWIRE_OK));
  t.write(encode_packet(UART_PACKET_TYPE_DATA, 0, 0, 'x', {}));
  EXPECT_EQ(t.read(6, 0), encode_response(LINKWIRE_NOT_SUPPORT_CMD));
  t.write(encode_packet(UART_PACKET_TYPE_DATA, 8, 0, 0, Bytes{7}, PacketFaults::damaged_crc16()));
  EXPECT_EQ(t.read(6, 0), encode_response(LINKWIRE_DATA_CHECK_FAIL));

  // Faults are used up in the order queued, one per acknowledgement: the first packet gets no
  // answer, the second gets one with a damaged checksum.
  d.queue_ack_fault(AckFault::drop());
  d.queue_ack_fault(AckFault::corrupt_crc());
  t.write(encode_packet(UART_PACKET_TYPE_DATA, 8, 0, 0, Bytes{7}));
  EXPECT_EQ(t.pending(), 0u);
  t.write(encode_packet(UART_PACKET_TYPE_DATA, 8, 0, 0, Bytes{7}));
  EXPECT_EQ(t.read(6, 0), encode_response(LINKWIRE_OK, true));

  // Isochronous packets and responses are never acknowledged.
  t.write(encode_packet(UART_PACKET_TYPE_ISO, 8, 0, 0, Bytes{7}));
  t.write(encode_response(LINKWIRE_BUSY));
  EXPECT_EQ(t.pending(), 0u);
  // A response from the host is recorded by its code, although the device sends nothing back.
  EXPECT_EQ(d.host_responses(), std::vector<int>{LINKWIRE_BUSY});

  // 't' 1: acknowledged framed, then the device takes raw bytes.
  t.write(encode_packet(UART_PACKET_TYPE_DATA, 0, 0, 't', Bytes{1, 0, 0, 0}));
  EXPECT_EQ(t.read(6, 0), encode_response(LINKWIRE_OK));
  EXPECT_TRUE(d.transparent());
  // These bytes form no frame; they arrive in raw() as they are because the device has stopped
  // parsing.
  t.write(Bytes{1, 2, 3});
  EXPECT_EQ(d.raw(), (Bytes{1, 2, 3}));
}

// The three kinds of packet share one counter, hence 0, 1 and 2. Of 0x0800 the high byte 8 becomes
// the protocol and the low byte 0 the command. Each read takes nine bytes: six of head, two of
// checksum and one of payload.
TEST(SimDevice, SendsPacketsWithItsOwnSequenceNumbers) {
  FakeTransport t;
  SimDevice d(t);
  d.send_data(0x0800, Bytes{1});
  d.send_fundamental('r', Bytes{2});
  d.send_iso(0x0800, Bytes{3}, PacketFaults::damaged_crc8());
  EXPECT_EQ(t.read(9, 0), encode_packet(UART_PACKET_TYPE_DATA, 8, 0, 0, Bytes{1}));
  EXPECT_EQ(t.read(9, 0), encode_packet(UART_PACKET_TYPE_DATA, 0, 1, 'r', Bytes{2}));
  EXPECT_EQ(t.read(9, 0), encode_packet(UART_PACKET_TYPE_ISO, 8, 2, 0, Bytes{3}, PacketFaults::damaged_crc8()));
  // The head claims 1025 bytes though the payload is empty. The length is little-endian in bytes 2
  // and 3 of the head.
  d.send_data(0x0800, Bytes{}, PacketFaults::announcing(1025));
  Bytes h = t.read(6, 0);
  EXPECT_EQ(get_le16(&h[2]), 1025);
}

}  // namespace
}  // namespace vrdl::devsim

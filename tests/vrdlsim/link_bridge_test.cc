// The bridge seen from the wire: what the device sends back for host bytes in
// each link mode, read straight off the transport (no host link involved).
#include "vrdlsim/link_bridge.h"

#include <gtest/gtest.h>

#include "devsim/frame_parser.h"
#include "devsim/wire.h"
#include "linkwire/linkwire_defs.h"
#include "testkit/bytes.h"

namespace vrdl::vrdlsim {
namespace {

using vrdl::testkit::pattern;

Bytes command(std::uint16_t code, std::uint16_t para, std::uint32_t length, std::uint32_t address) {
  const auto image = cmdlane_command(code, para, length, address).encode();
  return Bytes(image.begin(), image.end());
}

// Writes one framed host data packet the way the host link does: head, CRC,
// payload as three writes.
void host_packet(devsim::FakeTransport& t, int protocol_type, int cmd, ByteView payload, int seq) {
  const Bytes wire = devsim::encode_packet(UART_PACKET_TYPE_DATA, protocol_type, seq,
                                           static_cast<std::uint8_t>(cmd), payload);
  const ByteView w(wire);
  t.write(w.first(6));
  t.write(w.subspan(6, 2));
  t.write(w.subspan(8));
}

std::vector<devsim::Frame> device_frames(devsim::FakeTransport& t) {
  devsim::FrameParser parser;
  std::vector<devsim::Frame> out;
  parser.feed(t.read(t.pending(), 0), out);
  EXPECT_TRUE(parser.stray().empty());
  return out;
}

TEST(LinkBridgeFramed, AnswersFollowTheAckAsFullPacketsButTheLast) {
  devsim::DeviceConfig link_config;
  link_config.info.tx_max_payload = 128;
  BridgedDevice sim({}, link_config);
  const Bytes data = pattern(300);
  sim.device.memory().write(0x2000, data);

  host_packet(sim.transport, LINKWIRE_TYPE_VRDL, 0, command(VRDL_READ_MEMORY, 0, 300, 0x2000), 0);
  auto frames = device_frames(sim.transport);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].head.packet_type, UART_PACKET_TYPE_RSP);
  EXPECT_EQ(frames[0].head.predefine_command, LINKWIRE_OK);
  Bytes got;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].head.packet_type, UART_PACKET_TYPE_DATA);
    EXPECT_EQ(frames[i].protocol(), LINKWIRE_TYPE_VRDL);
    EXPECT_TRUE(frames[i].payload_ok);
    got.insert(got.end(), frames[i].payload.begin(), frames[i].payload.end());
  }
  EXPECT_EQ(frames[1].payload.size(), 128u);
  EXPECT_EQ(frames[2].payload.size(), 128u);
  EXPECT_EQ(frames[3].payload.size(), 44u);
  EXPECT_EQ(got, data);

  // A write: the command alone is only acknowledged; the data packet that
  // completes the phase is acknowledged, then answered by the response.
  host_packet(sim.transport, LINKWIRE_TYPE_VRDL, 0, command(VRDL_WRITE_MEMORY, 0, 4, 0x3000), 1);
  frames = device_frames(sim.transport);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].head.packet_type, UART_PACKET_TYPE_RSP);
  host_packet(sim.transport, LINKWIRE_TYPE_VRDL, 0, Bytes{1, 2, 3, 4}, 2);
  frames = device_frames(sim.transport);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].head.packet_type, UART_PACKET_TYPE_RSP);
  EXPECT_EQ(frames[1].payload, (Bytes{0xAA, 0, 0, 0}));
  EXPECT_EQ(sim.device.memory().read(0x3000, 4), (Bytes{1, 2, 3, 4}));

  // A damaged packet is refused by the link and never reaches the device.
  sim.link.damage_next_payloads();
  host_packet(sim.transport, LINKWIRE_TYPE_VRDL, 0, command(VRDL_CALL_FUNCTION, 0, 0, 0x4000), 3);
  frames = device_frames(sim.transport);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].head.predefine_command, LINKWIRE_DATA_CHECK_FAIL);
  EXPECT_TRUE(sim.device.state().calls.empty());
}

TEST(LinkBridgeTransparent, RawBytesInAnyPiecesAndTheSwitchPacketIsNotData) {
  BridgedDevice sim;
  // The switch itself is framed; the device's link turns raw after its ack.
  Bytes on;
  append_le32(on, 1);
  host_packet(sim.transport, LINKWIRE_TYPE_FUNDAMENTAL, USP_TRANSPARENT_SWITCH, on, 0);
  ASSERT_TRUE(sim.link.transparent());
  ASSERT_EQ(device_frames(sim.transport).size(), 1u);
  EXPECT_TRUE(sim.device.state().commands.empty());

  const Bytes data = pattern(3000);
  sim.device.partition(0).write(0x100, data);
  const Bytes cmd = command(VRDL_READ_STORAGE, 0, 3000, 0x100);
  sim.transport.write(ByteView(cmd).first(5));
  EXPECT_EQ(sim.transport.pending(), 0u);
  sim.transport.write(ByteView(cmd).subspan(5));
  EXPECT_EQ(sim.transport.read(sim.transport.pending(), 0), data);

  const Bytes call = command(VRDL_CALL_FUNCTION, 0, 0, 0x8000);
  sim.transport.write(call);
  EXPECT_EQ(sim.transport.read(sim.transport.pending(), 0), (Bytes{0xAA, 0, 0, 0}));
  EXPECT_EQ(sim.bridge.events(), (std::vector<Event>{Event::called}));
  EXPECT_EQ(sim.device.state().commands.size(), 2u);
}

}  // namespace
}  // namespace vrdl::vrdlsim

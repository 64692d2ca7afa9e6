// The simulated device's own link behaviour, on the wire: both connect
// handshakes, the settings, transparent mode with framed commands inside it,
// reboot and disconnect. The host side is played by hand here; the real
// host runs against the device over a pseudo-terminal in tests/link/soak.
#include <gtest/gtest.h>

#include <thread>

#include "core/error.h"
#include "devsim/fake_transport.h"
#include "devsim/layers.h"
#include "devsim/sim_device.h"
#include "devsim/transparent_splitter.h"
#include "devsim/wire.h"
#include "testkit/bytes.h"
#include "linkwire/linkwire_defs.h"

namespace vrdl::devsim {
namespace {

Bytes cmd(int command, ByteView payload = {}, int seq = 0) {
  return encode_packet(UART_PACKET_TYPE_DATA, LINKWIRE_TYPE_FUNDAMENTAL, seq, static_cast<std::uint8_t>(command),
                       payload);
}
using testkit::le32;
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
const Bytes kMagic = to_bytes("cccccccccccccccc");

// The host's side by hand: writes, and reads the device's packets exactly.
struct Wire {
  explicit Wire(DeviceConfig config = {}) : device(t, config) {}
  void host(const Bytes& b) { t.write(b); }
  // The device's next packet of `len` bytes (everything queued when 0).
  Bytes next(std::size_t len) { return t.read(len, 0); }
  Bytes all() { return t.read(t.pending(), 0); }
  // The device's next packet, starting with its 6-byte head.
  Bytes packet() {
    Bytes h = t.read(6, 0);
    if (h.size() < 6) return h;
    const std::size_t len = get_le16(&h[2]);
    if (h[0] == UART_PACKET_TYPE_RSP || len == 0) return h;
    Bytes rest = t.read(2 + len, 0);
    h.insert(h.end(), rest.begin(), rest.end());
    return h;
  }
  FakeTransport t;
  SimDevice device;
};

TEST(TransparentSplitter, FramedCommandsAmongRawBytesInAnyPieces) {
  // Raw data with type bytes in it, a framed 'i', raw again, a response, a
  // damaged 't' (raw), a framed 't' 0, raw.
  const Bytes raw1{0x01, 0x00, 0x05, 0x77, 0x01, 0x80, 0x00};
  Bytes damaged = cmd('t', le32(0));
  damaged.back() ^= 1;
  const Bytes raw2{0x05, 0x00, 0x00, 0x01};
  const Bytes stream =
      cat({raw1, cmd('i'), Bytes{0x42}, encode_response(LINKWIRE_OK), damaged, cmd('t', le32(0)), raw2});
  const Bytes want_raw = cat({raw1, Bytes{0x42}, damaged, raw2});

  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, stream.size()}) {
    SCOPED_TRACE(piece);
    TransparentSplitter s;
    Bytes raw;
    std::vector<int> commands;
    for (std::size_t off = 0; off < stream.size(); off += piece) {
      ByteView rest(stream.data() + off, std::min(piece, stream.size() - off));
      while (!rest.empty()) {
        std::optional<Frame> f;
        rest = rest.subspan(s.feed_one(rest, raw, f));
        if (f) commands.push_back(f->head.packet_type == UART_PACKET_TYPE_RSP ? -1 : f->command());
      }
    }
    Bytes tail = s.release(true);
    raw.insert(raw.end(), tail.begin(), tail.end());
    EXPECT_EQ(raw, want_raw);
    EXPECT_EQ(commands, (std::vector<int>{'i', -1, 't'}));
  }

  // At a write boundary a start shorter than a head is raw; a whole head
  // waits for the payload that the next write brings.
  TransparentSplitter s;
  Bytes raw;
  std::optional<Frame> f;
  const Bytes t0 = cmd('t', le32(0));
  s.feed_one(Bytes{0x09, 0x01, 0x00}, raw, f);
  EXPECT_EQ(s.release(false), (Bytes{0x01, 0x00}));
  s.feed_one(ByteView(t0.data(), 6), raw, f);
  EXPECT_TRUE(s.release(false).empty());
  s.feed_one(ByteView(t0.data() + 6, t0.size() - 6), raw, f);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->payload, le32(0));
  EXPECT_EQ(raw, Bytes{0x09});
}

TEST(DeviceLink, DeviceInitiatedConnectAfterTheMagic) {
  Wire w;
  std::vector<std::string> events;
  w.device.set_trace([&](std::string_view s) { events.emplace_back(s); });
  EXPECT_TRUE(w.device.listening_for_magic());
  w.host(Bytes(kMagic.begin(), kMagic.begin() + 10));  // a partial magic is nothing
  EXPECT_EQ(w.t.pending(), 0u);
  w.host(Bytes(kMagic.begin() + 10, kMagic.end()));
  EXPECT_EQ(w.packet(), cmd('c', {}, 0));
  EXPECT_EQ(w.packet(), cmd('c', {}, 1));  // repeated once
  EXPECT_EQ(w.t.pending(), 0u);

  w.host(encode_response(LINKWIRE_OK));
  EXPECT_EQ(w.packet(), encode_response(LINKWIRE_OK));
  const Bytes info = w.packet();
  ASSERT_EQ(info.size(), 6u + 2 + 14);
  EXPECT_EQ(info[4], UART_REPORT_PROTOCOL_INFO);
  const auto record = LINKWIRE_INFO_T::decode(ByteView(info).subspan(8));
  EXPECT_EQ(record.major_version, 0x01);
  EXPECT_EQ(record.minor_version, 0x21);
  EXPECT_EQ(record.rx_max_payload, 1024);
  EXPECT_FALSE(w.device.connected());

  w.host(encode_response(LINKWIRE_OK));
  const Bytes open = w.packet();
  EXPECT_EQ(open, encode_packet(UART_PACKET_TYPE_DATA, 0, 3, 'o', le32(LINKWIRE_TYPE_VRDL)));
  w.host(encode_response(LINKWIRE_OK));
  EXPECT_TRUE(w.device.connected());
  EXPECT_TRUE(w.device.protocol_open(LINKWIRE_TYPE_VRDL));
  EXPECT_FALSE(w.device.listening_for_magic());
  w.host(kMagic);  // connected: the magic is nothing now
  EXPECT_EQ(w.t.pending(), 0u);
  EXPECT_EQ(events, (std::vector<std::string>{"connect magic", "link up, download mode open"}));
}

TEST(DeviceLink, RefusedOpenOrRefusedConnectLeavesDownloadModeClosed) {
  Wire w;
  w.host(kMagic);
  w.all();
  w.host(encode_response(LINKWIRE_OK));
  w.all();
  w.host(encode_response(LINKWIRE_OK));
  w.all();
  w.host(encode_response(LINKWIRE_NOT_SUPPORT_PROTOCOL));
  EXPECT_TRUE(w.device.connected());
  EXPECT_FALSE(w.device.protocol_open(LINKWIRE_TYPE_VRDL));

  Wire refused;
  refused.host(kMagic);
  refused.all();
  refused.host(encode_response(LINKWIRE_RX_ERR));  // the host did not take the connect
  EXPECT_EQ(refused.t.pending(), 0u);
  EXPECT_FALSE(refused.device.connected());
}

TEST(DeviceLink, HostInitiatedConnectForBothVersions) {
  struct Case {
    std::uint8_t minor;
    bool open_after_connect;
    int answer_to_open;
  };
  for (const Case& c : {Case{0x21, false, LINKWIRE_OK}, Case{0x20, true, LINKWIRE_NOT_SUPPORT_CMD}}) {
    SCOPED_TRACE(c.minor);
    DeviceConfig config;
    config.info = default_device_info(0x01, c.minor);
    Wire w(config);
    w.host(cmd('c'));
    EXPECT_EQ(w.packet(), encode_response(LINKWIRE_OK));
    EXPECT_EQ(w.t.pending(), 0u);  // the information waits for the host's answer
    w.host(encode_response(LINKWIRE_OK));
    const Bytes info = w.packet();
    ASSERT_EQ(info.size(), 22u);
    EXPECT_EQ(LINKWIRE_INFO_T::decode(ByteView(info).subspan(8)).minor_version, c.minor);
    w.host(encode_response(LINKWIRE_OK));
    EXPECT_TRUE(w.device.connected());
    EXPECT_EQ(w.device.protocol_open(LINKWIRE_TYPE_VRDL), c.open_after_connect);
    EXPECT_EQ(w.t.pending(), 0u);

    w.host(cmd('o', le32(LINKWIRE_TYPE_VRDL)));
    EXPECT_EQ(w.packet(), encode_response(c.answer_to_open));
    EXPECT_TRUE(w.device.protocol_open(LINKWIRE_TYPE_VRDL));
  }
  Wire w;
  w.host(cmd('o', le32(LINKWIRE_TYPE_STUB)));
  EXPECT_EQ(w.packet(), encode_response(LINKWIRE_NOT_SUPPORT_PROTOCOL));
  w.host(cmd('o'));
  EXPECT_EQ(w.packet(), encode_response(LINKWIRE_RX_ERR));
  EXPECT_FALSE(w.device.protocol_open(LINKWIRE_TYPE_STUB));
}

TEST(DeviceLink, SettingsChangeTheDeviceAfterItsAcknowledgement) {
  DeviceConfig config;
  config.strict = true;
  Wire w(config);
  struct Case {
    const char* name;
    Bytes packet;
    int status;
  };
  Bytes sizes;
  append_le16(sizes, 4096);
  append_le16(sizes, 2048);
  Bytes too_big;
  append_le16(too_big, 8192);
  append_le16(too_big, 1024);
  const Case cases[] = {
      {"rate 921600", cmd('b', le32(921600)), LINKWIRE_OK},
      {"rate of 3 bytes", cmd('b', Bytes{1, 2, 3}), LINKWIRE_RX_ERR},
      {"rate 0", cmd('b', le32(0)), LINKWIRE_NOT_SUPPORT_BAUDRATE},
      {"payload 4096/2048", cmd('p', sizes), LINKWIRE_OK},
      {"payload 8192", cmd('p', too_big), LINKWIRE_PAYLOAD_TOOLARGE},
      {"inquiry", cmd('i'), LINKWIRE_OK},
      {"unknown", cmd('x'), LINKWIRE_NOT_SUPPORT_CMD},
      // Strict: download packets wait for download mode.
      {"download closed", encode_packet(UART_PACKET_TYPE_DATA, 8, 0, 0, Bytes{1}), LINKWIRE_NOT_EXPECT_PROTOCOL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    w.host(c.packet);
    EXPECT_EQ(w.all(), encode_response(c.status));
  }
  EXPECT_EQ(w.device.baudrate(), 921600);
  EXPECT_EQ(w.t.device_baudrate(), 921600);
  EXPECT_EQ(w.device.tx_payload_max(), 4096u);
  EXPECT_EQ(w.device.rx_payload_max(), 2048u);

  // The receive maximum holds for the host's packets; the transmit maximum
  // cuts the device's payloads.
  w.host(cmd('o', le32(LINKWIRE_TYPE_VRDL)));
  w.all();
  w.host(encode_packet(UART_PACKET_TYPE_DATA, 8, 1, 0, Bytes(2049, 7)));
  EXPECT_EQ(w.all(), encode_response(LINKWIRE_PAYLOAD_TOOLARGE));
  w.host(encode_packet(UART_PACKET_TYPE_DATA, 8, 2, 0, Bytes(2048, 7)));
  EXPECT_EQ(w.all(), encode_response(LINKWIRE_OK));
  w.device.send_payload(0x0800, Bytes(5000, 1));
  EXPECT_EQ(get_le16(&w.packet()[2]), 4096);
  EXPECT_EQ(get_le16(&w.packet()[2]), 904);
  EXPECT_EQ(w.t.pending(), 0u);
}

TEST(DeviceLink, TransparentModeTakesRawBytesButStillHearsFramedCommands) {
  Wire w;
  Bytes layer;
  w.device.on_raw([&](ByteView b) { layer.insert(layer.end(), b.begin(), b.end()); });
  w.host(cmd('t', le32(1)));
  EXPECT_EQ(w.all(), encode_response(LINKWIRE_OK));
  EXPECT_TRUE(w.device.transparent());

  // Raw writes as the host makes them, a framed inquiry between them (head,
  // CRC and payload as separate writes, as the host writes them).
  const Bytes raw1{0x01, 0x00, 0x04, 0x00, 0x63, 0xAA, 0x10};
  w.host(raw1);
  w.host(cmd('i'));
  EXPECT_EQ(w.all(), encode_response(LINKWIRE_OK));
  w.host(Bytes{0x05});  // a lone response type byte at the end of a write
  const Bytes off = cmd('t', le32(0));
  w.host(Bytes(off.begin(), off.begin() + 6));
  w.host(Bytes(off.begin() + 6, off.begin() + 8));
  w.host(Bytes(off.begin() + 8, off.end()));
  EXPECT_EQ(w.all(), encode_response(LINKWIRE_OK));
  EXPECT_FALSE(w.device.transparent());
  EXPECT_EQ(layer, cat({raw1, Bytes{0x05}}));
  EXPECT_EQ(w.device.raw(), layer);

  // Framed again: a download packet is a packet, not raw bytes.
  w.host(encode_packet(UART_PACKET_TYPE_DATA, 8, 3, 0, Bytes{9, 9}));
  EXPECT_EQ(w.all(), encode_response(LINKWIRE_OK));
  EXPECT_EQ(layer.size(), raw1.size() + 1);
}

TEST(DeviceLink, RebootSilencesTheDeviceForItsDelayThenResetsIt) {
  DeviceConfig config;
  config.time_scale = 0.05;  // 1000 ms -> 50 ms
  Wire w(config);
  int resets_seen = 0;
  w.device.on_reset([&] { ++resets_seen; });
  w.host(cmd('b', le32(921600)));
  w.host(cmd('t', le32(1)));
  w.all();
  w.host(cmd('R', le32(1000)));
  EXPECT_EQ(w.all(), encode_response(LINKWIRE_OK));
  EXPECT_TRUE(w.device.rebooting());
  w.host(kMagic);
  w.host(cmd('i'));
  EXPECT_EQ(w.t.pending(), 0u);  // nobody listens

  while (w.device.rebooting()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  w.device.tick();
  EXPECT_EQ(w.device.resets(), 1);
  EXPECT_EQ(resets_seen, 1);
  EXPECT_EQ(w.device.baudrate(), LINKWIRE_DEFAULT_BAUDRATE);
  EXPECT_FALSE(w.device.transparent());
  EXPECT_TRUE(w.device.listening_for_magic());
  w.host(kMagic);
  const Bytes connect = w.packet();
  ASSERT_EQ(connect.size(), 6u);
  EXPECT_EQ(connect[4], UART_CONNECT);
}

TEST(DeviceLink, DisconnectEndsTheLinkAndTellsTheProgram) {
  Wire w;
  bool told = false;
  w.device.on_disconnect([&] { told = true; });
  w.host(cmd('c'));
  w.all();
  w.host(encode_response(LINKWIRE_OK));
  w.all();
  w.host(encode_response(LINKWIRE_OK));
  w.host(cmd('o', le32(8)));
  w.all();
  ASSERT_TRUE(w.device.connected());
  w.host(cmd('d'));
  EXPECT_EQ(w.all(), encode_response(LINKWIRE_OK));
  EXPECT_TRUE(told);
  EXPECT_FALSE(w.device.connected());
  EXPECT_FALSE(w.device.protocol_open(LINKWIRE_TYPE_VRDL));
}

TEST(EchoLayer, SendsEachPayloadBackFramedOrRaw) {
  Wire w;
  auto layer = make_echo_layer();
  layer->attach(w.device);
  EXPECT_FALSE(layer->has_storage());
  EXPECT_THROW(layer->dump_storage("/nonexistent/dump.bin"), Error);
  const Bytes payload{1, 2, 3, 4, 5};
  w.host(encode_packet(UART_PACKET_TYPE_DATA, 8, 0, 0, payload));
  EXPECT_EQ(w.packet(), encode_response(LINKWIRE_OK));
  EXPECT_EQ(w.packet(), encode_packet(UART_PACKET_TYPE_DATA, 8, 0, 0, payload));
  w.device.set_transparent(true);
  w.host(payload);
  EXPECT_EQ(w.all(), payload);
}

}  // namespace
}  // namespace vrdl::devsim

// The link object: construction, transport binding, math object, hooks, and
// the link commands built on the packet layer (protocol information,
// connect, wait for an open protocol).
#include <gtest/gtest.h>

#include "core/console.h"
#include "core/error.h"
#include "link_fixture.h"

namespace vrdl {
namespace {

// These values hold until a transport is registered or the device reports its own. For the two
// command tables the size is checked along with each key, so an added entry fails this test too.
TEST(LinkObject, NewObjectDefaults) {
  Logger log("", CRITICAL + 10, CRITICAL + 10);
  Linkwire link(log);
  EXPECT_FALSE(link.transparent);
  EXPECT_DOUBLE_EQ(link.open_inquiry_interval, 0.02);
  EXPECT_EQ(link.baudrate, 115200);
  EXPECT_EQ(link.uart_tx_payload_max_size, 1024u);
  EXPECT_EQ(link.uart_rx_payload_max_size, 1024u);
  EXPECT_EQ(link.retry_count, 5);
  EXPECT_EQ(link.protocol_version, (LinkwireVersion{0x01, 0x21}));
  EXPECT_EQ(link.protocol_version.decimal(), 1.21);
  EXPECT_TRUE(link.registerd_protocol.empty());
  EXPECT_EQ(link.uart_cmd_dict.size(), 6u);
  for (int c : {UART_CONNECT, UART_DISCONNECT, UART_INQUIRY_STATUS, UART_REPORT_PROTOCOL_INFO,
                UART_OPEN_PROTOCOL, UART_SET_BAUDRATE})
    EXPECT_TRUE(link.uart_cmd_dict.count(c)) << static_cast<char>(c);
  EXPECT_EQ(link.setting_cmd_Dict.size(), 4u);
  for (const char* name : {"payload", "baudrate", "reboot", "transparent"})
    EXPECT_TRUE(link.setting_cmd_Dict.count(name));
  EXPECT_EQ(link.uart_packet_type, (std::vector<std::uint8_t>{1, 22, 5}));
  EXPECT_EQ(link.respond_packet_type, (std::vector<std::uint8_t>{5}));
  EXPECT_EQ(link.print_string_len, 65536u);
  EXPECT_EQ(link.print_string, Bytes(65536, 0));
  EXPECT_EQ(link.protocol_state, LINKWIRE_OK);
  EXPECT_FALSE(link.usp_connection);
  EXPECT_EQ(link.transfer_handle, nullptr);
  EXPECT_EQ(link.numassist, nullptr);
  // Placeholders until a transport is registered.
  EXPECT_TRUE(link.read(10, 1).empty());
  EXPECT_EQ(link.write(as_bytes("abc")), 0);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(link.ioctl("set baudrate", {115200LL})));
}

TEST(LinkObject, ReliableTransportTurnsTransparentOnAndALaterSerialOneKeepsIt) {
  Logger log("", CRITICAL + 10, CRITICAL + 10);
  // The transports are declared before the link, which keeps a pointer to the registered one, so
  // they outlive it.
  devsim::FakeTransport usb(true), serial(false);
  Linkwire link(log);
  link.interface_register(serial);
  EXPECT_FALSE(link.transparent);
  EXPECT_DOUBLE_EQ(link.open_inquiry_interval, 0.02);
  // Registering a reliable transport raises both settings, and nothing in a later registration
  // lowers them again. The order serial, reliable, serial shows that the change comes from the
  // reliable one and then stays.
  link.interface_register(usb);
  EXPECT_TRUE(link.transparent);
  EXPECT_DOUBLE_EQ(link.open_inquiry_interval, 0.2);
  link.interface_register(serial);
  EXPECT_TRUE(link.transparent);
  EXPECT_DOUBLE_EQ(link.open_inquiry_interval, 0.2);
  // Only the latest transport is bound; the operations below go to it and not to the earlier one.
  EXPECT_EQ(link.transfer_handle, &serial);

  // The bound operations reach the transport.
  EXPECT_EQ(link.write(as_bytes("hello")), 5);
  EXPECT_EQ(serial.written(), to_bytes("hello"));
  link.ioctl("set baudrate", {921600LL});
  ASSERT_EQ(serial.ioctls().size(), 1u);
  EXPECT_EQ(serial.ioctls()[0].cmd, "set baudrate");
}

TEST(LinkObject, MathObjectIsMadeOnce) {
  testkit::TempDir dir;
  Logger log("", CRITICAL + 10, CRITICAL + 10);
  Linkwire link(log);
  link.load_math_lib(VRDL_BIN_DIR);
  // A borrowed pointer, kept to show that the second call leaves the very same object in place.
  Numassist* first = link.numassist.get();
  ASSERT_NE(first, nullptr);
  link.load_math_lib(dir.path().string());  // no library there, and not tried
  EXPECT_EQ(link.numassist.get(), first);

  // A failed load keeps the object, so a second call does not try again.
  Linkwire other(log);
  EXPECT_THROW(other.load_math_lib(dir.path().string()), Error);
  ASSERT_NE(other.numassist, nullptr);
  // What counts is that the object exists, not that its library loaded. This directory holds the
  // library, yet the call returns without trying it, and loaded() stays false.
  EXPECT_NO_THROW(other.load_math_lib(VRDL_BIN_DIR));
  EXPECT_FALSE(other.numassist->loaded());
}

using LinkCommandTest = LinkTest;

TEST_F(LinkCommandTest, HooksAndClosingSendNothing) {
  {
    ScopedConsoleCapture capture;
    // The default hook writes the hint to the console and to the log.
    link_.loop_hint("TRY TO CONNECT DEVICE");
    EXPECT_EQ(capture.text(), "TRY TO CONNECT DEVICE\n");
  }
  EXPECT_TRUE(logged("TRY TO CONNECT DEVICE"));
  std::vector<std::string> hints;
  // Assigning the hook replaces the default completely, so the console stays empty below.
  link_.loop_hint = [&](std::string_view s) { hints.emplace_back(s); };
  {
    ScopedConsoleCapture capture;
    link_.loop_hint("PLEASE REBOOT DEVICE");
    EXPECT_EQ(capture.text(), "");
  }
  EXPECT_EQ(hints, std::vector<std::string>{"PLEASE REBOOT DEVICE"});

  link_.set_protocol_ready(false);
  EXPECT_EQ(link_.protocol_state, LINKWIRE_BUSY);
  // Called without an argument, it sets the state back to ready.
  link_.set_protocol_ready();
  EXPECT_EQ(link_.protocol_state, LINKWIRE_OK);

  FakeClock fake;
  // While this object lives, the code under test takes its time from the fake clock, so the waits
  // in release() can be measured exactly and cost no real time.
  ScopedClock scoped(fake);
  const auto t0 = fake.now();
  link_.usp_connection = true;
  // Releasing clears the connection flag and waits 0.035 s in all. Neither this nor close() tells
  // the device anything, as the empty list of writes at the end shows.
  link_.release();
  EXPECT_FALSE(link_.usp_connection);
  EXPECT_NEAR(std::chrono::duration<double>(fake.now() - t0).count(), 0.035, 1e-9);
  link_.usp_connection = true;
  link_.close();
  EXPECT_FALSE(link_.usp_connection);
  EXPECT_TRUE(transport_.writes().empty());
}

TEST_F(LinkCommandTest, ProtocolInformationIsTakenAndAnswered) {
  // Little-endian record: minor and major version in the first two bytes, then from byte 6 the
  // retry count (05 00), the time-out (E8 03, 1000 ms), the device's send size (00 02, 512) and
  // its receive size (00 04, 1024). The sizes cross over: what the device receives limits what the
  // host sends.
  const Bytes info = hex("21 01 34 12 78 56 05 00 E8 03 00 02 00 04");
  EXPECT_TRUE(link_.device_report_info(info));
  EXPECT_EQ(link_.uart_tx_payload_max_size, 1024u);  // what the device accepts
  EXPECT_EQ(link_.uart_rx_payload_max_size, 512u);   // what the device sends
  EXPECT_EQ(link_.retry_count, 5);
  EXPECT_EQ(link_.protocol_version, (LinkwireVersion{0x01, 0x21}));
  EXPECT_TRUE(logged("protocol version: 1.210000, retry:5, timeout(ms):1000"));
  EXPECT_EQ(device_.host_responses(), std::vector<int>{LINKWIRE_OK});

  // Only the record's 14 bytes count.
  Bytes longer = hex("20 01 00 00 00 00 03 00 10 00 00 01 80 00  FF FF FF FF FF FF");
  // Twenty bytes are given and the last six are ignored. Read from the first 14, the send size is
  // 00 01 (256) and the receive size is 80 00 (128).
  EXPECT_TRUE(link_.device_report_info(longer));
  EXPECT_EQ(link_.uart_tx_payload_max_size, 128u);
  EXPECT_EQ(link_.uart_rx_payload_max_size, 256u);
  EXPECT_EQ(link_.retry_count, 3);
  EXPECT_EQ(link_.protocol_version.text(), "1.20");
  EXPECT_EQ(link_.protocol_version.decimal(), 1.2);
  EXPECT_LT(link_.protocol_version, (LinkwireVersion{0x01, 0x21}));

  // A command without its record is answered as unreadable, not thrown at
  // the transfer that met it; the values stay.
  EXPECT_FALSE(link_.device_report_info(std::nullopt));
  EXPECT_EQ(device_.host_responses().back(), LINKWIRE_RX_ERR);
  EXPECT_EQ(link_.uart_tx_payload_max_size, 128u);
  EXPECT_EQ(link_.retry_count, 3);
}

// Each value is judged by itself: a zero is refused and the current value kept, while the other
// fields of the same record are still taken. A size of 1 is accepted, since a transfer can still
// advance with it.
TEST_F(LinkCommandTest, ProtocolInformationRefusesOnlyWhatNoChunkLoopCanRunOn) {
  struct Case {
    const char* name;
    const char* payload;
    std::size_t tx, rx;
    int retry;
    const char* warning;
  };
  // The tx and rx columns are the host's limits, so they are crossed against the record. In
  // "device accepts 0 bytes" the record ends in 00 02 00 00: the host's rx becomes 512, and its tx
  // stays at 1024.
  const Case cases[] = {
      // A device with small buffers gets packets it can take.
      {"device accepts 8 bytes", "21 01 00 00 00 00 04 00 00 00 00 02 08 00", 8, 512, 4, nullptr},
      {"one-byte packets", "21 01 00 00 00 00 01 00 00 00 01 00 01 00", 1, 1, 1, nullptr},
      {"device sends 0 bytes", "21 01 00 00 00 00 04 00 00 00 00 00 00 02", 512, 1024, 4,
       "refused device payload size TX:0, keep RX:1024"},
      {"device accepts 0 bytes", "21 01 00 00 00 00 04 00 00 00 00 02 00 00", 1024, 512, 4,
       "refused device payload size RX:0, keep TX:1024"},
      {"retry count 0", "21 01 00 00 00 00 00 00 00 00 00 02 00 02", 512, 512, 5,
       "refused device retry count 0"},
      {"short record", "21 01 00 00", 1024, 1024, 5, "refused device payload size"},
      {"largest sizes", "21 01 00 00 00 00 02 00 00 00 FF FF FF FF", 65535, 65535, 2, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The warnings name the value that is kept, so each case has to start from the same 1024, 1024
    // and 5.
    link_.uart_tx_payload_max_size = 1024;
    link_.uart_rx_payload_max_size = 1024;
    link_.retry_count = 5;
    // This is the length of the log text so far, not a number of warnings; cutting it off leaves
    // the lines written by this case.
    const std::size_t warnings_before = log_text().size();
    // A refused field does not fail the command: the result is true and the answer is OK, even for
    // the short record. Only a missing record is answered as unreadable.
    EXPECT_TRUE(link_.device_report_info(hex(c.payload)));
    EXPECT_EQ(link_.uart_tx_payload_max_size, c.tx);
    EXPECT_EQ(link_.uart_rx_payload_max_size, c.rx);
    EXPECT_EQ(link_.retry_count, c.retry);
    const std::string new_log = log_text().substr(warnings_before);
    // A null warning means that the case must not log any refusal.
    if (c.warning) {
      EXPECT_NE(new_log.find(c.warning), std::string::npos) << new_log;
    } else {
      EXPECT_EQ(new_log.find("refused"), std::string::npos) << new_log;
    }
    EXPECT_EQ(device_.host_responses().back(), LINKWIRE_OK);
  }
}

// Each version byte holds two decimal digits as hex nibbles, so major 0x10 reads as 10 and not 16,
// and minor 0x05 keeps its zero in "1.05". A nibble above 9 still has a text form but no decimal
// value.
TEST(ProtocolVersion, DecodedAndComparedAsIntegers) {
  struct Case {
    std::uint8_t major, minor;
    const char* text;
    std::optional<double> decimal;
  };
  const Case cases[] = {
      {0x01, 0x21, "1.21", 1.21},         {0x01, 0x20, "1.20", 1.2},   {0x01, 0x05, "1.05", 1.05},
      {0x02, 0x10, "2.10", 2.1},          {0x10, 0x00, "10.00", 10.0}, {0x00, 0x00, "0.00", 0.0},
      {0x01, 0x1a, "1.1a", std::nullopt},
  };
  for (const auto& c : cases) {
    LinkwireVersion v{c.major, c.minor};
    EXPECT_EQ(v.text(), c.text);
    EXPECT_EQ(v.decimal(), c.decimal) << c.text;
  }
  // Ordered as the decimal numbers are.
  const LinkwireVersion ordered[] = {{0x00, 0x00}, {0x01, 0x05}, {0x01, 0x20},
                                     {0x01, 0x21}, {0x02, 0x10}, {0x10, 0x00}};
  for (std::size_t i = 1; i < std::size(ordered); ++i) EXPECT_LT(ordered[i - 1], ordered[i]);
  // Comparison works on the raw bytes, so a version without a decimal value still has its place:
  // 0x19 < 0x1a < 0x21.
  EXPECT_LT((LinkwireVersion{0x01, 0x1a}), (LinkwireVersion{0x01, 0x21}));
  EXPECT_GT((LinkwireVersion{0x01, 0x1a}), (LinkwireVersion{0x01, 0x19}));
}

// The record is applied field by field, and the version is converted after the sizes and the retry
// count. An error there does not undo the earlier fields, so a caller that catches it finds the
// link partly updated.
TEST_F(LinkCommandTest, HexLetterInTheVersionFailsWithNothingLoggedOrSent) {
  // Minor 0x1a ("1.1a") and major 0x0a ("a.21").
  for (const char* payload :
       {"1a 01 00 00 00 00 07 00 E8 03 00 04 00 02", "21 0a 00 00 00 00 07 00 E8 03 00 04 00 02"}) {
    SCOPED_TRACE(payload);
    link_.uart_tx_payload_max_size = 1024;
    link_.uart_rx_payload_max_size = 1024;
    link_.retry_count = 5;
    // Differs from the 1.21 of a new link, so the check below shows that the stored version was
    // not touched.
    link_.protocol_version = LinkwireVersion{0x01, 0x20};
    const std::size_t log_before = log_text().size();
    try {
      link_.device_report_info(hex(payload));
      ADD_FAILURE() << "taken";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), "ValueError");
    }
    // Taken before the version: the sizes and the retry count.
    EXPECT_EQ(link_.uart_tx_payload_max_size, 512u);
    EXPECT_EQ(link_.uart_rx_payload_max_size, 1024u);
    // Taken from 07 00, replacing the 5 set above.
    EXPECT_EQ(link_.retry_count, 7);
    EXPECT_EQ(link_.protocol_version, (LinkwireVersion{0x01, 0x20}));
    EXPECT_EQ(log_text().substr(log_before), "");
    // The error leaves before any answer is sent, unlike a missing record, which is answered with
    // LINKWIRE_RX_ERR.
    EXPECT_TRUE(device_.host_responses().empty());
  }
}

TEST_F(LinkCommandTest, ConnectWithoutProtocol) {
  const Bytes info = hex("21 01 34 12 78 56 05 00 E8 03 00 02 00 04");
  device_.on_fundamental(UART_CONNECT, [&](const devsim::Frame&) {
    // The information has to follow the acknowledgement, because the host first waits for the
    // status of its connect. Queuing it after the acknowledgement keeps that order.
    device_.after_ack([&] { device_.send_fundamental(UART_REPORT_PROTOCOL_INFO, info); });
    return LINKWIRE_OK;
  });
  EXPECT_TRUE(link_.connect());
  EXPECT_TRUE(link_.usp_connection);
  // 512 comes from the record's 00 02, so the information was handled inside connect().
  EXPECT_EQ(link_.uart_rx_payload_max_size, 512u);
  // The host answered the connect acknowledgement and the information.
  EXPECT_EQ(device_.host_responses(), (std::vector<int>{LINKWIRE_OK, LINKWIRE_OK}));
  // The connect is the one packet sent; without a protocol type no open is requested.
  EXPECT_EQ(device_.data_frames().size(), 1u);
}

// A busy device fails the attempt, but the type has by then been entered as not open. Once that
// entry is true, connect() succeeds without sending anything.
TEST_F(LinkCommandTest, ConnectRefusedOrAlreadyOpen) {
  short_waits();
  device_.on_fundamental(UART_CONNECT, [](const devsim::Frame&) { return LINKWIRE_BUSY; });
  EXPECT_FALSE(link_.connect(LINKWIRE_TYPE_VRDL));
  EXPECT_FALSE(link_.usp_connection);
  EXPECT_EQ(link_.registerd_protocol.at(LINKWIRE_TYPE_VRDL), false);  // entered by the attempt

  link_.registerd_protocol[LINKWIRE_TYPE_VRDL] = true;
  transport_.clear_writes();
  EXPECT_TRUE(link_.connect(LINKWIRE_TYPE_VRDL));
  EXPECT_TRUE(transport_.writes().empty());
}

// A derived link whose protocol open is its own, as the download layer's is.
class OpeningLink : public Linkwire {
 public:
  using Linkwire::Linkwire;
  // connect() reaches this through the virtual call and stores its result in the protocol map.
  // Accepting a single type gives the test both outcomes without any open command on the wire.
  bool open_protocol(int protocol_type) override {
    opened.push_back(protocol_type);
    return protocol_type == LINKWIRE_TYPE_VRDL;
  }
  std::vector<int> opened;
};

TEST_F(LinkCommandTest, ConnectOpensTheProtocolAndStoresTheResult) {
  // connect() waits for information that never comes and goes on without it, so the wait is scaled
  // down.
  short_waits();  // the device sends no protocol information here
  OpeningLink link(log_);
  link.interface_register(transport_);
  link.load_math_lib(VRDL_BIN_DIR);
  EXPECT_TRUE(link.connect(LINKWIRE_TYPE_VRDL));
  EXPECT_TRUE(link.registerd_protocol.at(LINKWIRE_TYPE_VRDL));
  EXPECT_TRUE(link.usp_connection);
  // A refused open leaves the link not connected, so that the next
  // open_device runs the handshake again instead of returning at once.
  EXPECT_FALSE(link.connect(LINKWIRE_TYPE_STUB));
  EXPECT_FALSE(link.registerd_protocol.at(LINKWIRE_TYPE_STUB));
  EXPECT_FALSE(link.usp_connection);
  EXPECT_EQ(link.opened, (std::vector<int>{LINKWIRE_TYPE_VRDL, LINKWIRE_TYPE_STUB}));
  // The open flag short-cuts a second connect.
  EXPECT_TRUE(link.connect(LINKWIRE_TYPE_VRDL));
  // The refusal above cleared the connection flag but left the first protocol's entry true, and
  // that entry alone decides here: no third open is made.
  EXPECT_EQ(link.opened.size(), 2u);
}

TEST_F(LinkCommandTest, WaitProtocolOpen) {
  short_waits();
  // A type without an entry in the map is an error, not a closed protocol, so the entry has to
  // exist before the wait.
  EXPECT_THROW(link_.wait_protocol_open(LINKWIRE_TYPE_VRDL), Error);

  link_.registerd_protocol[LINKWIRE_TYPE_VRDL] = true;
  EXPECT_TRUE(link_.wait_protocol_open(LINKWIRE_TYPE_VRDL));
  // An open protocol is noticed before anything is read.
  EXPECT_TRUE(transport_.reads().empty());

  link_.registerd_protocol[LINKWIRE_TYPE_VRDL] = false;
  EXPECT_FALSE(link_.wait_protocol_open(LINKWIRE_TYPE_VRDL));
  // This is the default time-out. The transport records the value asked for, although the scaled
  // wait itself lasts only about 20 ms.
  EXPECT_DOUBLE_EQ(transport_.reads().back().timeout, 2.0);

  // The device opens it; the table's handler marks it open.
  link_.uart_cmd_dict[UART_OPEN_PROTOCOL] = [&](const std::optional<Bytes>& p) {
    // The type is the first payload byte: le32(8) begins with 08. The wait finds handlers through
    // this table, so the replacement runs in place of the built-in one and has to send the answer
    // itself.
    link_.registerd_protocol[p->at(0)] = true;
    link_.send_response(LINKWIRE_OK);
    return true;
  };
  device_.send_fundamental(UART_OPEN_PROTOCOL, le32(LINKWIRE_TYPE_VRDL));
  EXPECT_TRUE(link_.wait_protocol_open(LINKWIRE_TYPE_VRDL));
}

// The setting forwards its number to the reboot command, so 100 arrives as the payload 64 00 00
// 00. A negative delay raises an error.
TEST_F(LinkCommandTest, RebootIsTheRebootSetting) {
  EXPECT_TRUE(link_.setting_cmd_Dict.at("reboot")(100));
  EXPECT_EQ(device_.data_frames().back().command(), UART_REBOOT);
  EXPECT_EQ(device_.data_frames().back().payload, le32(100));
  EXPECT_THROW(link_.reboot(-1), Error);
}

}  // namespace
}  // namespace vrdl

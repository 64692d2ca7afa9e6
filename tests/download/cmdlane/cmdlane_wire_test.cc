// The command class on the wire: the state after construction, command
// records byte for byte as they leave the host (framed and raw), how a
// response is judged, a command the link does not deliver, and field values
// that do not fit.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "cmdlane_fixture.h"
#include "devsim/fake_transport.h"
#include "devsim/sim_device.h"
#include "testkit/tempdir.h"

namespace vrdl {
namespace {

// Pins the state that other tests start from: the constructor alone already enters the
// download-mode protocol type in the map, with the value false, before a transport or the math
// library is attached.
TEST(CmdlaneConstruction, RegistersDownloadModeAndStartsClean) {
  Logger log("", CRITICAL + 10, CRITICAL + 10);
  Cmdlane_Protocol p(log);
  EXPECT_EQ(p.device_buffer_size, 2048u);
  EXPECT_EQ(p.vrdl_open, 0);
  EXPECT_EQ(p.vrdl_protocol, 0x0800);
  EXPECT_EQ(p.registerd_protocol, (std::map<int, bool>{{LINKWIRE_TYPE_VRDL, false}}));
  const auto image = p.vrdl_cmd_packet.encode();
  EXPECT_EQ(Bytes(image.begin(), image.end()), Bytes(16, 0));
}

using CmdlaneWire = CmdlaneTest;

TEST_P(CmdlaneWire, CommandRecordsGoOutByteForByte) {
  const auto file = dir_ / "fw.bin";
  // The file is longer than one 2048-byte chunk on purpose: the first record must carry the
  // chunk's length, 00 08 00 00, and not the file's 5000.
  testkit::write_bytes(file, pattern(5000));
  device().add_partition(1, 1 << 20);
  std::array<std::uint8_t, 0x100> buf{};
  std::array<std::uint8_t, 2> feature{};
  struct Case {
    const char* name;
    std::function<bool()> op;
    const char* record;
  };
  const std::vector<Case> cases = {
      {"read memory 0x100 at 0x10000", [&] { return host_.read_memory(buf, 0x10000, 1); },
       "72 6D 00 00 00 01 00 00 00 00 01 00 00 00 00 00"},
      {"erase 0x8000 at 0x1000, partition 2",
       [&] {
         device().add_partition(2, 1 << 20);
         return host_.erase_storage(0x1000, 0x8000, 2, 1);
       },
       "65 73 02 00 00 80 00 00 00 10 00 00 00 00 00 00"},
      {"finish type 1, parameter 0", [&] { return host_.disconnect_vrdl(1, 0, 1); },
       "61 66 01 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"storage clock 50", [&] { return host_.set_clock(50, 1); },
       "73 63 00 00 00 00 00 00 32 00 00 00 00 00 00 00"},
      {"feature bitmap, 2 bytes", [&] { return host_.get_cmd_feature(feature, 0.5); },
       "67 66 00 00 02 00 00 00 00 00 00 00 00 00 00 00"},
      {"first chunk of a 5000-byte file at 0x10000, type 1",
       [&] { return host_.write_storage(file.string(), 0x10000, 1, 1); },
       "77 73 01 00 00 08 00 00 00 00 01 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases have written too, so the list is emptied here to make writes()[0] the first
    // write of this operation.
    sim_.transport.clear_writes();
    // The link's list of data frames is not cleared between cases; its size before the operation
    // is the index of the first frame that the operation adds.
    const std::size_t frames_before = sim_.link.data_frames().size();
    // Taken before the operation runs, because the expected packet needs the sequence number that
    // the command was sent with, and sending packets may move the counter on.
    const int seq = host_.out_seq_number;
    EXPECT_TRUE(c.op());
    const Bytes record = hex(c.record);
    if (transparent()) {
      ASSERT_FALSE(sim_.transport.writes().empty());
      // Only the first write is compared, since an operation such as the file write goes on to
      // send its data after the command.
      EXPECT_EQ(sim_.transport.writes()[0], record);
    } else {
      // One data packet of protocol type 8, command byte 0, 16 payload bytes.
      const auto frames = sim_.link.data_frames();
      ASSERT_GT(frames.size(), frames_before);
      const auto& f = frames[frames_before];
      EXPECT_EQ(f.payload, record);
      // Building the whole packet again checks what the payload comparison leaves out: the head
      // with its type, sequence and length, and both checksums.
      EXPECT_EQ(f.wire, devsim::encode_packet(UART_PACKET_TYPE_DATA, LINKWIRE_TYPE_VRDL, seq, 0, record));
    }
    expect_stream_drained();
  }
}

INSTANTIATE_TEST_SUITE_P(BothLinkModes, CmdlaneWire, ::testing::Values(Mode::framed, Mode::transparent),
                         mode_name);

// A device that answers each command with chosen bytes, for the judging of
// responses and for commands that the link does not deliver.
class ScriptedDevice : public ::testing::TestWithParam<Mode> {
 protected:
  // Sets host and device to the same link mode, as one side framed and the other raw could not
  // understand each other. The time scale keeps the cases that end on a time-out short.
  ScriptedDevice()
      : log_path_((dir_ / "cmdlane.log").string()),
        log_(log_path_, CRITICAL + 10, DEBUG),
        device_(transport_),
        host_(log_) {
    host_.interface_register(transport_);
    host_.load_math_lib(VRDL_BIN_DIR);
    transport_.set_time_scale(0.01);
    if (GetParam() == Mode::transparent) {
      host_.transparent = true;
      device_.set_transparent(true);
    }
  }

  // The device's answer to the next command: one payload packet (framed),
  // or these bytes raw. Empty: nothing.
  void answer(const Bytes& bytes) {
    // In transparent mode the bytes are pushed at once, before the command is sent, so they are
    // already waiting when the host starts to read. Call this before the operation it is meant
    // for.
    if (GetParam() == Mode::transparent) {
      transport_.push(bytes);
      return;
    }
    // The handler runs only when the command arrives, after this method has returned, so it holds
    // its own copy of the bytes. The answer is put off until after the acknowledgement, so the
    // host sees its command accepted first and the data packet second.
    device_.on_protocol(LINKWIRE_TYPE_VRDL, [this, bytes](const devsim::Frame&) -> std::optional<int> {
      if (!bytes.empty()) device_.after_ack([this, bytes] { device_.send_data(0x0800, bytes); });
      return LINKWIRE_OK;
    });
  }
  std::string log_text() { return testkit::read_text(log_path_); }

  // The order of these members matters, as they are built from top to bottom: the log path needs
  // the directory, the device needs the transport and the host needs the log. They are destroyed
  // in reverse, so the host goes before the transport and log it uses.
  testkit::TempDir dir_;
  std::string log_path_;
  Logger log_;
  devsim::FakeTransport transport_;
  devsim::SimDevice device_;
  Cmdlane_Protocol host_;
};

TEST_P(ScriptedDevice, ResponseIsGoodOnlyWhole_WithMagicAndStatusOk) {
  struct Case {
    const char* answer;
    bool good;
    const char* logged;  // the debug line of a failed response
  };
  const std::vector<Case> cases = {
      {"AA 00 00 00", true, ""},
      {"AA 12 34 00", true, ""},        // reserved bytes are not examined
      {"AA 00 00 00 FF FF", true, ""},  // judged on its first 4 bytes
      {"AA 00 00 01", false, "(170, 0, 0, 1)"},
      {"AA 00 00 06", false, "(170, 0, 0, 6)"},
      {"AB 00 00 00", false, "(171, 0, 0, 0)"},
      {"AA 00 00", false, "(170, 0, 0, 0)"},  // short, then a time-out
      {"", false, "(0, 0, 0, 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    answer(hex(c.answer));
    // The log grows over all cases, so only the text after this offset belongs to the current
    // command; without it a line from an earlier failure could satisfy the check.
    const std::size_t log_before = log_text().size();
    EXPECT_EQ(host_.init_storage(0, 1), c.good);
    const std::string logged = log_text().substr(log_before);
    if (c.good) {
      // A response with the right magic would be logged as text starting with "(170, ", so its
      // absence shows that no such failure line was written for a good answer.
      EXPECT_EQ(logged.find("(170, "), std::string::npos) << logged;
    } else {
      EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    }
    // An answer may leave bytes behind, such as the FF FF of the six-byte case, and these would
    // otherwise be taken as the start of the next answer.
    transport_.discard(-1);
  }
}

TEST_P(ScriptedDevice, UndeliveredCommandEndsEveryOperationBeforeItsDataPhase) {
  if (GetParam() == Mode::transparent) {
    // The transport takes 15 of the 16 bytes.
    host_.write = [this](ByteView b) {
      transport_.write(b);
      return static_cast<long long>(b.size()) - 1;
    };
  }
  const auto file = dir_ / "data.bin";
  testkit::write_bytes(file, pattern(100));
  Bytes data = pattern(100);
  std::array<std::uint8_t, 24> buf{};
  const std::vector<std::pair<const char*, std::function<bool()>>> ops = {
      {"read_memory", [&] { return host_.read_memory(buf, 0, 1); }},
      {"write_memory", [&] { return host_.write_memory(data, 0, 1); }},
      {"read_storage", [&] { return host_.read_storage(buf, 0, 0, 1); }},
      {"write_storage buffer", [&] { return host_.write_storage(data, 0, 0, 1); }},
      {"write_storage file", [&] { return host_.write_storage(file.string(), 0, 0, 1); }},
      {"erase_storage", [&] { return host_.erase_storage(0, 16, 0, 1); }},
      {"get_cmd_feature", [&] { return host_.get_cmd_feature(buf, 1); }},
      {"get_version", [&] { return host_.get_version(buf, 1); }},
      {"init_storage", [&] { return host_.init_storage(0, 1); }},
      {"set_clock", [&] { return host_.set_clock(1, 1); }},
      {"storage_ioctl", [&] { return host_.storage_ioctl(0, data, 1); }},
      {"read_storage_info", [&] { return host_.read_storage_info(128, buf, 1); }},
      {"read_chipid", [&] { return host_.read_chipid(buf, 1); }},
      {"call_function", [&] { return host_.call_function(0, 1); }},
      {"switch_function", [&] { return host_.switch_function(0, 1); }},
      {"disconnect_vrdl", [&] { return host_.disconnect_vrdl(0, 0, 1); }},
      {"report_result", [&] { return host_.report_result(buf, 1); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    transport_.clear_writes();
    // In framed mode the command fails through its acknowledgement instead: the device replies
    // LINKWIRE_ERR. The fault is queued anew for each operation, just before it runs.
    if (GetParam() == Mode::framed) device_.queue_ack_fault(devsim::AckFault::with_status(LINKWIRE_ERR));
    const std::size_t reads_before = transport_.reads().size();
    EXPECT_FALSE(op());
    // Only the command went out: one raw write, or the three writes of one
    // packet; in transparent mode nothing was even read.
    EXPECT_EQ(transport_.writes().size(), GetParam() == Mode::framed ? 3u : 1u);
    if (GetParam() == Mode::transparent) {
      EXPECT_EQ(transport_.reads().size(), reads_before);
    }
  }
  // The host acknowledges packets that the device sends, so an empty list means that it took no
  // data packet in any of the operations.
  EXPECT_TRUE(device_.host_responses().empty());
}

INSTANTIATE_TEST_SUITE_P(BothLinkModes, ScriptedDevice, ::testing::Values(Mode::framed, Mode::transparent),
                         mode_name);

TEST(CmdlaneRangeChecks, ValuesThatDoNotFitThrowBeforeAnythingIsSent) {
  testkit::TempDir dir;
  Logger log("", CRITICAL + 10, CRITICAL + 10);
  vrdlsim::BridgedDevice sim;
  auto& transport = sim.transport;
  Cmdlane_Protocol host(log);
  host.interface_register(transport);
  host.load_math_lib(VRDL_BIN_DIR);
  // Leaves a known record with a clock of 7 in vrdl_cmd_packet. A default record of zeros would be
  // a weaker reference, since a failure that merely reset the record would go unseen.
  ASSERT_TRUE(host.set_clock(7, 1));  // the record the failures must leave alone
  const CMDLANE_CMD_PACKET_T last = host.vrdl_cmd_packet;
  // Removes the writes of set_clock. The list is not cleared again inside the loop, so it must
  // stay empty through all the cases, and one stray write also fails the cases after it.
  transport.clear_writes();

  const auto file = dir / "big.bin";
  testkit::write_bytes(file, pattern(8192));
  Bytes data(8192, 0x5A);
  std::array<std::uint8_t, 16> buf{};
  // Several values would look harmless once cut to their field: an erase length of 4 GiB + 16
  // would become 16, and a storage type of 0x10000 would become 0. For the writes at 0xFFFFF000
  // only 4096 bytes remain below the top, while the data has 8192. The last case shows that an
  // address is checked even when there is nothing to send.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"negative address", [&] { host.read_memory(buf, -1, 1); }},
      {"address beyond 32 bits", [&] { host.read_storage(buf, 1LL << 32, 0, 1); }},
      {"storage type beyond 16 bits", [&] { host.read_storage(buf, 0, 0x10000, 1); }},
      {"negative erase length", [&] { host.erase_storage(0, -1, 0, 1); }},
      {"erase length beyond 32 bits", [&] { host.erase_storage(0, (1LL << 32) + 16, 0, 1); }},
      {"negative partition", [&] { host.erase_storage(0, 16, -1, 1); }},
      {"init parameter beyond 16 bits", [&] { host.init_storage(0x10000, 1); }},
      {"frequency beyond 32 bits", [&] { host.set_clock(1LL << 32, 1); }},
      {"ioctl mode beyond 16 bits", [&] { host.storage_ioctl(0x10000, data, 1); }},
      {"info mode negative", [&] { host.read_storage_info(-1, buf, 1); }},
      {"finish type beyond 16 bits", [&] { host.disconnect_vrdl(0x10000, 0, 1); }},
      {"call address negative", [&] { host.call_function(-4, 1); }},
      {"switch address beyond 32 bits", [&] { host.switch_function(1LL << 32, 1); }},
      // A chunked write is checked whole before its first chunk: the region
      // would run past the 32-bit address space on the second chunk.
      {"memory write ending beyond 4 GiB", [&] { host.write_memory(data, 0xFFFFF000, 1); }},
      {"storage write ending beyond 4 GiB", [&] { host.write_storage(data, 0xFFFFF000, 0, 1); }},
      {"file write ending beyond 4 GiB", [&] { host.write_storage(file.string(), 0xFFFFF000, 0, 1); }},
      {"storage write type beyond 16 bits", [&] { host.write_storage(data, 0, 0x10000, 1); }},
      {"empty write at a negative address", [&] { host.write_memory(ByteView{}, -1, 1); }},
  };
  for (const auto& [name, op] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_kind_of(op), "ValueError");
    EXPECT_TRUE(transport.writes().empty());
    // The host keeps its last command record between calls, so a rejected value must not leave it
    // half changed.
    EXPECT_EQ(host.vrdl_cmd_packet, last);
  }
  // A region that ends exactly at the top of the address space is fine.
  EXPECT_TRUE(host.write_memory(ByteView(data).first(16), 0xFFFFFFF0, 1));
}

}  // namespace
}  // namespace vrdl

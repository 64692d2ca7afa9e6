// The device attached over USB before download mode: the USB mode switch as
// the host's own code sends it, what the gate refuses, and the download layer's
// options (chip identity, initial storage, write trace).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "devsim/fake_transport.h"
#include "devsim/layers.h"
#include "devsim/sim_device.h"
#include "devsim/usb_boot_gate.h"
#include "cmdlane/cmdlane_defs.h"
#include "logger/logger.h"
#include "modeflip/modeflip.h"
#include "testkit/tempdir.h"

namespace vrdl::devsim {
namespace {

// A gate on a fake line, with what its two hooks receive kept for the checks. The gate takes t in
// its constructor, so t has to be declared first. The hooks capture this, so a Gated must stay
// where it was made.
struct Gated {
  Gated() : gate(t) {
    gate.set_on_host_write([this](ByteView b) { device_bytes.insert(device_bytes.end(), b.begin(), b.end()); });
    gate.on_switch([this](ByteView stub, std::uint32_t load, std::uint32_t run) {
      switched_stub = Bytes(stub.begin(), stub.end());
      load_addr = load;
      run_addr = run;
    });
  }
  FakeTransport t;
  UsbBootGate gate;
  Bytes device_bytes;
  Bytes switched_stub;
  std::uint32_t load_addr = 0, run_addr = 0;
  Logger log;
};

// Built with the host's own ExtCmdParam, so the gate is tested against the layout that the host
// really sends.
Bytes block(unsigned sub, std::uint32_t length, std::uint32_t addr) {
  Bytes b(UsbBootGate::kBlockSize, 0);
  Logger log;
  ExtCmdParam(sub, length, addr, b, log);
  return b;
}

TEST(UsbBootGate, TheHostsModeSwitchLoadsAndRunsTheStubThenBytesReachTheDevice) {
  Gated g;
  const Bytes stub{0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03};
  // The load and run addresses differ by 4, so a mix-up of the two would show in the checks below.
  ASSERT_TRUE(vrdl_protocol_switch(g.t, g.log, stub, 0x20001000, 0x20001004));
  EXPECT_TRUE(g.gate.switched());
  EXPECT_EQ(g.gate.stub(), stub);
  EXPECT_EQ(g.switched_stub, stub);
  EXPECT_EQ(g.load_addr, 0x20001000u);
  EXPECT_EQ(g.run_addr, 0x20001004u);
  EXPECT_TRUE(g.device_bytes.empty());  // nothing of the switch reached the device
  g.t.write(Bytes{'c', 'c', 'c'});
  EXPECT_EQ(g.device_bytes, (Bytes{'c', 'c', 'c'}));

  g.gate.rearm();  // a power cycle: the switch is needed again
  EXPECT_FALSE(g.gate.switched());
  // One byte is too short for a command block: the closed gate holds it, and the count stays at
  // the three bytes from before.
  g.t.write(Bytes{'c'});
  EXPECT_EQ(g.device_bytes.size(), 3u);
}

TEST(UsbBootGate, RefusedBlocksAnswerStatusOneAndKeepTheGateClosed) {
  struct Case {
    const char* what;
    std::vector<Bytes> writes;
  };
  // A valid download block but for its opcode byte. Had the gate accepted it, it would be waiting
  // for 4 stub bytes and there would be no reply to read.
  Bytes not_vendor = block(0x13, 4, 0);
  not_vendor[15] = 0x28;
  Bytes bad_signature = block(0x20, 0, 0);
  bad_signature[0] = 'X';
  const std::vector<Case> cases = {
      {"run without a stub", {block(0x20, 0, 0x1000)}},
      {"not the vendor opcode", {not_vendor}},
      {"bad signature", {bad_signature}},
      {"unknown subcode", {block(0x55, 0, 0)}},
      {"download of no bytes", {block(0x13, 0, 0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new gate for each case, so no stub or partial block is carried over from the one before.
    Gated g;
    for (const auto& w : c.writes) g.t.write(w);
    const Bytes reply = g.t.read(UsbBootGate::kStatusSize, 0);
    ASSERT_EQ(reply.size(), UsbBootGate::kStatusSize);
    EXPECT_EQ(std::string(reply.begin(), reply.begin() + 4), "USBS");
    // Byte 12 holds the status, and 1 means refused.
    EXPECT_EQ(reply[12], 1);
    EXPECT_FALSE(g.gate.switched());
    EXPECT_TRUE(g.device_bytes.empty());
  }
  // The host's switch sees the refusal and reports it.
  Gated g;
  g.t.write(block(0x20, 0, 0));
  g.t.read(UsbBootGate::kStatusSize, 0);
  EXPECT_FALSE(g.gate.switched());
}

TEST(UsbBootGate, AStubArrivingInPiecesIsTakenWhole) {
  Gated g;
  const Bytes stub(100, 0x42);
  // Download block, stub, run block and two device bytes are joined into one stream, which is then
  // cut without regard to where each part ends.
  Bytes all = block(0x13, 100, 0x100);
  all.insert(all.end(), stub.begin(), stub.end());
  const Bytes run = block(0x20, 0, 0x104);
  all.insert(all.end(), run.begin(), run.end());
  all.insert(all.end(), {'x', 'y'});
  // The 100 stub bytes are no multiple of 7, so at least one edge of the stub falls inside a write
  // and the gate has to split that write itself.
  for (std::size_t at = 0; at < all.size(); at += 7)
    g.t.write(ByteView(all).subspan(at, std::min<std::size_t>(7, all.size() - at)));
  EXPECT_TRUE(g.gate.switched());
  EXPECT_EQ(g.gate.stub(), stub);
  EXPECT_EQ(g.device_bytes, (Bytes{'x', 'y'}));
  // Two answers are expected, one for the download once its stub is complete and one for the run.
  // The stub's own pieces get none.
  const Bytes replies = g.t.read(2 * UsbBootGate::kStatusSize, 0);
  ASSERT_EQ(replies.size(), 2 * UsbBootGate::kStatusSize);
  EXPECT_EQ(replies[12], 0);
  EXPECT_EQ(replies[UsbBootGate::kStatusSize + 12], 0);
}

TEST(FakeTransportHostKinds, ReportsTheHostTransportItIsToldToBe) {
  FakeTransport t;
  EXPECT_FALSE(t.sdk_reliable());
  EXPECT_EQ(t.connect_type(), "UART");
  EXPECT_TRUE(t.connect_com());
  t.set_sdk_reliable(true);
  t.set_connect_type("BLUETOOTH");
  t.set_connect_result(false);
  EXPECT_TRUE(t.sdk_reliable());
  EXPECT_EQ(t.connect_type(), "BLUETOOTH");
  EXPECT_FALSE(t.connect_com());
  // The failed attempt counts as well as the successful one.
  EXPECT_EQ(t.connect_calls(), 2);
  EXPECT_EQ(FakeTransport(true).connect_type(), "USB");
}

// The download layer over a transparent link: the device information that
// it reports, its storage loaded from a file, and its write trace.
TEST(DownloadLayerOptions, ChipIdentityLoadedStorageAndWriteTrace) {
  DeviceConfig config;
  // The link starts out transparent, so the command packets below can be written as they are,
  // without link framing.
  config.transparent_at_reset = true;
  FakeTransport t;
  SimDevice device(t, config);
  LayerOptions options;
  options.chip_type = 18;
  options.rom_version = 'B';
  // Made after the device and so destroyed before it, as the layer's bridge requires.
  auto layer = make_download_layer(options);
  std::vector<std::string> trace;
  layer->set_trace([&](std::string_view s) { trace.emplace_back(s); });
  layer->attach(device);
  device.set_transparent(true);

  CMDLANE_CMD_PACKET_T info;
  info.vrdl_cmd = VRDL_REPORT_DEVICE_INFO;
  // The number of bytes asked for, which is also the length of the reply read below.
  info.data_length = 24;
  const auto image = info.encode();
  t.write(ByteView(image.data(), image.size()));
  const Bytes reply = t.read(24, 0);
  ASSERT_EQ(reply.size(), 24u);
  EXPECT_EQ(get_le16(&reply[8]), 18);  // chip type
  EXPECT_EQ(reply[12], 'B');           // software version

  CMDLANE_CMD_PACKET_T write;
  write.vrdl_cmd = VRDL_WRITE_MEMORY;
  // Announces the data: the command packet goes first and the 4 bytes follow in a write of their
  // own.
  write.data_length = 4;
  write.data_address = 0x20000000;
  const auto wimage = write.encode();
  t.write(ByteView(wimage.data(), wimage.size()));
  t.write(Bytes{1, 2, 3, 4});
  ASSERT_EQ(t.read(4, 0).size(), 4u);  // the response
  // The information request before it left no line, as the trace is for writes only.
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0], "memory write 0x20000000, 4 bytes, CRC-32 0xb63cfbcd: ok");

  testkit::TempDir dir;
  testkit::write_text(dir / "held.bin", "factory");
  layer->load_storage((dir / "held.bin").string());
  layer->dump_storage((dir / "dump.bin").string());
  const std::string dump = testkit::read_text(dir / "dump.bin");
  // The dump covers the whole storage, 4194304 bytes, however short the loaded image was.
  ASSERT_EQ(dump.size(), 4u << 20);
  EXPECT_EQ(dump.substr(0, 7), "factory");
  // Index 7 is the first byte after the seven letters of the image; the load did not touch it, so
  // it still reads 0xFF.
  EXPECT_EQ(static_cast<unsigned char>(dump[7]), 0xFF);

  // Two different failures: here the file is absent, while in the next line the file exists but
  // the echo layer has no storage to put it in.
  EXPECT_THROW(layer->load_storage((dir / "missing.bin").string()), Error);
  EXPECT_THROW(make_echo_layer()->load_storage((dir / "held.bin").string()), Error);
}

}  // namespace
}  // namespace vrdl::devsim

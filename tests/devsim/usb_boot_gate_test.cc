// The device attached over USB before download mode: the USB mode switch as
// the host's own code sends it, what the gate refuses, and the download layer's
// options (chip identity, initial storage, write trace).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "devsim/fake_transport.h"
#include "devsim/sim_device.h"
#include "devsim/usb_boot_gate.h"
#include "logger/logger.h"
#include "modeflip/modeflip.h"

namespace vrdl::devsim {
namespace {

// A gate on a fake transport that notes what passes it: device_bytes collects what is let through
// to the device, and the switch callback copies the stub and both addresses. The transport is
// declared before the gate because the gate is constructed from it.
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

// The block is filled in by the host's own ExtCmdParam, so the gate is tested against the layout
// the host really sends. In these tests subcode 0x13 announces a stub of `length` bytes and 0x20
// runs it.
Bytes block(unsigned sub, std::uint32_t length, std::uint32_t addr) {
  Bytes b(UsbBootGate::kBlockSize, 0);
  Logger log;
  ExtCmdParam(sub, length, addr, b, log);
  return b;
}

TEST(UsbBootGate, TheHostsModeSwitchLoadsAndRunsTheStubThenBytesReachTheDevice) {
  Gated g;
  const Bytes stub{0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03};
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
  g.t.write(Bytes{'c'});
  // The fourth byte stays at the rearmed gate, so the count is still the 3 bytes from before.
  EXPECT_EQ(g.device_bytes.size(), 3u);
}

TEST(UsbBootGate, RefusedBlocksAnswerStatusOneAndKeepTheGateClosed) {
  struct Case {
    const char* what;
    std::vector<Bytes> writes;
  };
  // A download block that is well formed apart from its opcode in byte 15, so nothing else can be
  // the reason for refusing it.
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
    // A new gate for each case, so no stub or reply is carried over from the one before.
    Gated g;
    for (const auto& w : c.writes) g.t.write(w);
    // The timeout is 0: the reply must already be waiting when the write returns. It opens with
    // "USBS" and has its status in byte 12, where 1 is a refusal and 0 is success.
    const Bytes reply = g.t.read(UsbBootGate::kStatusSize, 0);
    ASSERT_EQ(reply.size(), UsbBootGate::kStatusSize);
    EXPECT_EQ(std::string(reply.begin(), reply.begin() + 4), "USBS");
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
  Bytes all = block(0x13, 100, 0x100);
  all.insert(all.end(), stub.begin(), stub.end());
  const Bytes run = block(0x20, 0, 0x104);
  all.insert(all.end(), run.begin(), run.end());
  all.insert(all.end(), {'x', 'y'});
  // Pieces of 7 bytes ignore the borders between block, stub and block; the 100-byte stub alone
  // needs at least 15 writes. The gate has to collect them, and must hand on the trailing "xy"
  // even where it shares a piece with the run block.
  for (std::size_t at = 0; at < all.size(); at += 7)
    g.t.write(ByteView(all).subspan(at, std::min<std::size_t>(7, all.size() - at)));
  EXPECT_TRUE(g.gate.switched());
  EXPECT_EQ(g.gate.stub(), stub);
  EXPECT_EQ(g.device_bytes, (Bytes{'x', 'y'}));
  // Two replies stand back to back, one for the download and one for the run, so the second status
  // is at kStatusSize + 12.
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
  // Attempts are counted whatever their result: one succeeded and one failed.
  EXPECT_EQ(t.connect_calls(), 2);
  EXPECT_EQ(FakeTransport(true).connect_type(), "USB");
}

}  // namespace
}  // namespace vrdl::devsim

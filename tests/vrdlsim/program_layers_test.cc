// The download-mode layer as vrdl-devsim carries it over the simulated
// device's link: the device information that it reports, its storage
// loaded from a file, its write trace, and the next board.
#include "vrdlsim/program_layers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdlane/cmdlane_defs.h"
#include "core/error.h"
#include "devsim/fake_transport.h"
#include "devsim/sim_device.h"
#include "testkit/tempdir.h"

namespace vrdl::devsim {
namespace {

// The download layer over a transparent link: the device information that
// it reports, its storage loaded from a file, and its write trace.
TEST(DownloadLayerOptions, ChipIdentityLoadedStorageAndWriteTrace) {
  DeviceConfig config;
  config.transparent_at_reset = true;
  FakeTransport t;
  SimDevice device(t, config);
  LayerOptions options;
  options.chip_type = 18;
  options.rom_version = 'B';
  auto layer = make_download_layer(options);
  std::vector<std::string> trace;
  layer->set_trace([&](std::string_view s) { trace.emplace_back(s); });
  layer->attach(device);
  device.set_transparent(true);

  CMDLANE_CMD_PACKET_T info;
  info.vrdl_cmd = VRDL_REPORT_DEVICE_INFO;
  info.data_length = 24;
  const auto image = info.encode();
  t.write(ByteView(image.data(), image.size()));
  const Bytes reply = t.read(24, 0);
  ASSERT_EQ(reply.size(), 24u);
  EXPECT_EQ(get_le16(&reply[8]), 18);  // chip type
  EXPECT_EQ(reply[12], 'B');           // software version

  CMDLANE_CMD_PACKET_T write;
  write.vrdl_cmd = VRDL_WRITE_MEMORY;
  write.data_length = 4;
  write.data_address = 0x20000000;
  const auto wimage = write.encode();
  t.write(ByteView(wimage.data(), wimage.size()));
  t.write(Bytes{1, 2, 3, 4});
  ASSERT_EQ(t.read(4, 0).size(), 4u);  // the response
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0], "memory write 0x20000000, 4 bytes, CRC-32 0xb63cfbcd: ok");

  testkit::TempDir dir;
  testkit::write_text(dir / "held.bin", "factory");
  layer->load_storage((dir / "held.bin").string());
  layer->dump_storage((dir / "dump.bin").string());
  const std::string dump = testkit::read_text(dir / "dump.bin");
  ASSERT_EQ(dump.size(), 4u << 20);
  EXPECT_EQ(dump.substr(0, 7), "factory");
  EXPECT_EQ(static_cast<unsigned char>(dump[7]), 0xFF);

  EXPECT_THROW(layer->load_storage((dir / "missing.bin").string()), Error);
  EXPECT_THROW(make_echo_layer()->load_storage((dir / "held.bin").string()), Error);
}

// The next board holds what was loaded and nothing the host wrote to the
// board before, and its session has not ended.
TEST(DownloadLayerOptions, TheNextBoardIsAsTheFirstStarted) {
  DeviceConfig config;
  config.transparent_at_reset = true;
  FakeTransport t;
  SimDevice device(t, config);
  auto layer = make_download_layer();
  layer->attach(device);
  device.set_transparent(true);
  testkit::TempDir dir;
  testkit::write_text(dir / "held.bin", "factory");
  layer->load_storage((dir / "held.bin").string());

  const auto send = [&](std::uint16_t code, std::uint32_t length, std::uint32_t address, const Bytes& data) {
    CMDLANE_CMD_PACKET_T cmd;
    cmd.vrdl_cmd = code;
    cmd.data_length = length;
    cmd.data_address = address;
    const auto image = cmd.encode();
    t.write(ByteView(image.data(), image.size()));
    if (!data.empty()) t.write(data);
    return t.read(4, 0);
  };
  ASSERT_EQ(send(VRDL_WRITE_STORAGE, 4, 0x100, Bytes{1, 2, 3, 4}).size(), 4u);
  ASSERT_EQ(send(VRDL_TRANSACTION_FINISH, 0, 0, {}).size(), 4u);
  EXPECT_TRUE(layer->session_ended());

  layer->next_board();
  EXPECT_FALSE(layer->session_ended());
  layer->dump_storage((dir / "dump.bin").string());
  const std::string dump = testkit::read_text(dir / "dump.bin");
  ASSERT_EQ(dump.size(), 4u << 20);
  EXPECT_EQ(dump.substr(0, 7), "factory");
  EXPECT_EQ(dump.find_first_not_of('\xFF', 7), std::string::npos) << "the board before left its write";
}

}  // namespace
}  // namespace vrdl::devsim

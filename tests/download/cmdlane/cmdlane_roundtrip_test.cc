// Every command's exchange with the simulated device over the link, framed
// and transparent: what the device did, what came back into the caller's
// buffer, and that the host took the device's whole answer and no more.
#include <gtest/gtest.h>

#include <array>

#include "cmdlane_fixture.h"

namespace vrdl {
namespace {

vrdlsim::Config queried_device() {
  vrdlsim::Config c;
  c.chip_id = {0xC8, 0x40, 0x16};
  c.report_data = {0x01, 0x02, 0x03, 0x04, 0x05};
  c.storage_info[vrdlsim::INFO_READ_SYSDISK_SIZE] = {0x00, 0x00, 0x40, 0x00};
  c.partitions[3] = 1 << 20;
  return c;
}

class CmdlaneRoundTrip : public CmdlaneTest {
 protected:
  CmdlaneRoundTrip() : CmdlaneTest(queried_device()) {}
};

TEST_P(CmdlaneRoundTrip, MemoryWriteThenReadBack) {
  const Bytes data = pattern(3000);
  ASSERT_TRUE(host_.write_memory(data, 0x20001000, 1));
  Bytes back(3000, 0);
  ASSERT_TRUE(host_.read_memory(back, 0x20001000, 1));
  EXPECT_EQ(back, data);
  EXPECT_EQ(device().memory().read(0x20001000, 3000), data);
  expect_stream_drained();
}

TEST_P(CmdlaneRoundTrip, StorageWriteReadAndErase) {
  const Bytes data = pattern(5000, 7);
  ASSERT_TRUE(host_.write_storage(data, 0x1000, 3, 1));
  Bytes back(5000, 0);
  ASSERT_TRUE(host_.read_storage(back, 0x1000, 3, 1));
  EXPECT_EQ(back, data);

  ASSERT_TRUE(host_.erase_storage(0x1000, 0x1000, 3, 1));
  ASSERT_TRUE(host_.read_storage(back, 0x1000, 3, 1));
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 0x1000), Bytes(0x1000, 0xFF));
  EXPECT_EQ(Bytes(back.begin() + 0x1000, back.end()), Bytes(data.begin() + 0x1000, data.end()));
  expect_stream_drained();
}

TEST_P(CmdlaneRoundTrip, DeviceQueriesFillTheCallersBuffer) {
  std::array<std::uint8_t, 2> feature{};
  ASSERT_TRUE(host_.get_cmd_feature(feature, 0.5));
  EXPECT_EQ(Bytes(feature.begin(), feature.end()), (Bytes{0xFE, 0xFF}));

  Bytes version(24, 0);
  ASSERT_TRUE(host_.get_version(version, 1));
  EXPECT_EQ(version, device().config().device_info.encode());

  // Read-some answers shorter than the buffer keep the caller's bytes.
  Bytes id(8, 0xEE);
  ASSERT_TRUE(host_.read_chipid(id, 1));
  EXPECT_EQ(id, (Bytes{0xC8, 0x40, 0x16, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  Bytes result(4, 0xEE);
  ASSERT_TRUE(host_.report_result(result, 1));
  EXPECT_EQ(result, (Bytes{0x01, 0x02, 0x03, 0x04}));

  Bytes info(8, 0xEE);
  ASSERT_TRUE(host_.read_storage_info(vrdlsim::INFO_READ_SYSDISK_SIZE, info, 1));
  EXPECT_EQ(info, (Bytes{0x00, 0x00, 0x40, 0x00, 0, 0, 0, 0}));
  // A mode the device does not know gets no answer: an exact read fails.
  EXPECT_FALSE(host_.read_storage_info(vrdlsim::INFO_READ_PACKAGE_ID, info, 1));
  expect_stream_drained();
}

TEST_P(CmdlaneRoundTrip, CommandsAnsweredByAResponse) {
  EXPECT_TRUE(host_.init_storage(0x12, 1));
  EXPECT_TRUE(host_.set_clock(24000000, 1));
  EXPECT_TRUE(host_.storage_ioctl(vrdlsim::IOCTL_FW_UPGRADE_ENTER, {}, 1));
  EXPECT_TRUE(device().state().upgrade_mode);
  const Bytes record = pattern(vrdlsim::FLASH_ID_RECORD_LEN);
  EXPECT_TRUE(host_.storage_ioctl(vrdlsim::IOCTL_IDTABLE_UPDATE, record, 1));
  EXPECT_TRUE(host_.call_function(0x20000100, 1));
  EXPECT_TRUE(host_.switch_function(0x20000200, 1));
  EXPECT_TRUE(host_.disconnect_vrdl(vrdlsim::FINISH_REBOOT, 500, 1));

  const auto& st = device().state();
  EXPECT_EQ(st.init_para, 0x12);
  EXPECT_EQ(st.clock, 24000000u);
  EXPECT_EQ(st.flash_id_record, record);
  ASSERT_EQ(st.ioctls.size(), 2u);
  EXPECT_TRUE(st.ioctls[0].data.empty());
  EXPECT_EQ(st.calls, (std::vector<std::uint32_t>{0x20000100}));
  EXPECT_EQ(st.switches, (std::vector<std::uint32_t>{0x20000200}));
  ASSERT_EQ(st.finishes.size(), 1u);
  EXPECT_EQ(st.finishes[0].finish_type, vrdlsim::FINISH_REBOOT);
  EXPECT_EQ(st.finishes[0].finish_para, 500u);
  EXPECT_EQ(sim_.bridge.events(),
            (std::vector<vrdlsim::Event>{vrdlsim::Event::called, vrdlsim::Event::switched,
                                         vrdlsim::Event::finished}));
  // A refused ioctl (wrong record length) is a failed response.
  EXPECT_FALSE(host_.storage_ioctl(vrdlsim::IOCTL_IDTABLE_UPDATE, Bytes(10, 0), 1));
  expect_stream_drained();
}

TEST_P(CmdlaneRoundTrip, EmptyBuffersAndShortAnswers) {
  // An empty exact read asks for 0 bytes and waits for nothing.
  EXPECT_TRUE(host_.read_memory(MutableByteView{}, 0x100, 1));
  EXPECT_EQ(commands().back().data_length, 0u);
  // An empty read-some buffer can never receive a byte.
  EXPECT_FALSE(host_.get_cmd_feature(MutableByteView{}, 0.5));

  // An exact read that gets 10 of 16 bytes fails; a read-some one is fine.
  device().inject(vrdlsim::Fault::short_data(VRDL_READ_MEMORY, 10));
  Bytes mem(16, 0);
  EXPECT_FALSE(host_.read_memory(mem, 0, 1));
  device().config().device_info_length = 10;
  Bytes version(24, 0xEE);
  EXPECT_TRUE(host_.get_version(version, 1));
  const Bytes info = device().config().device_info.encode();
  EXPECT_EQ(Bytes(version.begin(), version.begin() + 10), Bytes(info.begin(), info.begin() + 10));
  EXPECT_EQ(Bytes(version.begin() + 10, version.end()), Bytes(14, 0xEE));
  EXPECT_EQ(commands().back().data_length, 24u);  // the buffer's length is what is asked
  expect_stream_drained();
}

TEST_P(CmdlaneRoundTrip, FaultsMakeTheCommandFail) {
  device().inject(vrdlsim::Fault::bad_magic(VRDL_ERASE_STORAGE));
  EXPECT_FALSE(host_.erase_storage(0, 0x1000, 0, 1));
  EXPECT_TRUE(logged("(171, 0, 0, 0)"));

  device().inject(vrdlsim::Fault::error_status(VRDL_INIT_STORAGE));
  EXPECT_FALSE(host_.init_storage(0, 1));
  EXPECT_TRUE(logged("(170, 0, 0, 1)"));
  EXPECT_FALSE(device().state().init_para.has_value());

  device().inject(vrdlsim::Fault::error_status(VRDL_SET_STORAGE_CLK, 1, VRDL_STATUS_TIMEOUT));
  EXPECT_FALSE(host_.set_clock(1, 1));
  EXPECT_TRUE(logged("(170, 0, 0, 4)"));

  // A refused read sends no data: the exact read comes back empty-handed.
  device().inject(vrdlsim::Fault::error_status(VRDL_READ_STORAGE));
  Bytes buf(64, 0);
  EXPECT_FALSE(host_.read_storage(buf, 0, 0, 1));

  // A command outside the device's feature bitmap is refused.
  device().config().feature_bitmap = {0xFE, 0xF7};  // bit 11: call
  EXPECT_FALSE(host_.call_function(0x100, 1));
  EXPECT_TRUE(logged("(170, 0, 0, 5)"));
  expect_stream_drained();

  // After all this the link still carries good exchanges.
  EXPECT_TRUE(host_.init_storage(1, 1));
}

INSTANTIATE_TEST_SUITE_P(BothLinkModes, CmdlaneRoundTrip, ::testing::Values(Mode::framed, Mode::transparent),
                         mode_name);

}  // namespace
}  // namespace vrdl

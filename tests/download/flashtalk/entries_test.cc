// The host entries: VRDL_Entry's inner side on the simulated device, the
// entry on a port that does not open, and the soak test's folder and files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "flashtalk/vrdl_entry.h"
#include "linkwire/soak.h"
#include "runner_fixture.h"

namespace vrdl {
namespace {

TEST_F(FlashtalkRunner, EntryBodyRunsAListWithTheDeviceConnecting) {
  const Bytes image = runner_pattern(4000, 9);
  const auto list = PreparseConfig("sinit\nswrite 0x0 0 " + file("img.bin", image) + "\nverify_fw\ndisconnect\n");
  ScopedConsoleCapture capture;
  EXPECT_EQ(VRDL_Entry_body(sim_.transport, log_, list, default_error_table(), VRDL_BIN_DIR), 0);
  EXPECT_NE(capture.text().find("PLEASE REBOOT DEVICE"), std::string::npos);
  EXPECT_NE(capture.text().find("DOWNLOAD FINISH!"), std::string::npos);
  EXPECT_EQ(sim_.device.partition(0).read(0, image.size()), image);

  // Without the math library the session cannot start: the wrapper's case.
  EXPECT_THROW(VRDL_Entry_body(sim_.transport, log_, list, default_error_table(), path("nolib")), Error);
}

TEST(FlashtalkEntry, PortThatDoesNotOpenGivesAFailureCode) {
  testkit::TempDir dir;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  ScopedConsoleCapture capture;
  const int code = VRDL_Entry(ComPort(std::string("/nonexistent/tty0")), "run.log", PreparseConfig("version"),
                              default_error_table(), VRDL_BIN_DIR);
  std::filesystem::current_path(cwd);
  EXPECT_NE(code, 0);
  EXPECT_EQ(capture.text().find("PLEASE REBOOT DEVICE"), std::string::npos);
}

TEST_F(FlashtalkRunner, SoakFillsTheNextFreeDataFolder) {
  std::filesystem::create_directory(dir_ / "data0");
  std::filesystem::create_directory(dir_ / "data1");
  ScopedConsoleCapture capture;
  vrdl_protocol_test_pattern_body(sim_.transport, log_, kSoakStartAddress, dir_.path(), VRDL_BIN_DIR);
  const auto folder = dir_ / "data2";
  const Bytes source = testkit::read_bytes(folder / "data_source.bin");
  ASSERT_EQ(source.size(), kSoakBlockSize);
  for (int i : {0, 1, 50, 99})
    EXPECT_EQ(testkit::read_bytes(folder / (std::to_string(i) + ".bin")), source) << i;
  EXPECT_FALSE(std::filesystem::exists(folder / "100.bin"));
  // Cycle 99 wrote 396 bytes above the start.
  EXPECT_EQ(sim_.device.memory().read(kSoakStartAddress + 396, source.size()), source);
  EXPECT_EQ(sim_.link.baudrate(), 3000000);
  EXPECT_NE(log_text().find("loop 99"), std::string::npos);
  EXPECT_FALSE(host_.usp_connection);
}

// The writes would round the block's address down and land before it.
TEST_F(FlashtalkRunner, SoakAtAnAddressTheWritesWouldRoundDownEndsBeforeTheDeviceIsAsked) {
  ScopedConsoleCapture capture;
  vrdl_protocol_test_pattern_body(sim_.transport, log_, kSoakStartAddress + 2, dir_.path(), VRDL_BIN_DIR);
  EXPECT_EQ(last_soak_record().error,
            "mwrite: start_addr 0xbfd8d002 is not word-aligned: the command would start at 0xbfd8d000");
  EXPECT_EQ(last_soak_record().cycles, 0);
  EXPECT_EQ(capture.text().find("PLEASE REBOOT DEVICE"), std::string::npos) << capture.text();
  EXPECT_TRUE(sim_.transport.writes().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data0"));
}

}  // namespace
}  // namespace vrdl

// Chunked memory and storage writes over the link, framed and transparent:
// chunk sizes and addresses, a chunk that fails part-way, streaming from a
// file, and a 1 MiB storage image written and read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "cmdlane_fixture.h"

namespace vrdl {
namespace {

using Chunk = std::pair<std::uint32_t, std::uint32_t>;  // (data_length, data_address)

std::vector<Chunk> chunks_of(const std::vector<CMDLANE_CMD_PACKET_T>& commands, std::uint16_t code) {
  std::vector<Chunk> out;
  for (const auto& c : commands)
    if (c.vrdl_cmd == code) out.emplace_back(c.data_length, c.data_address);
  return out;
}

std::size_t open_fds() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

vrdlsim::Config device_with_buffer(std::uint32_t buffer_length) {
  vrdlsim::Config c;
  c.device_info.buffer_length = buffer_length;
  c.partitions[1] = 2 << 20;
  return c;
}

using CmdlaneWrite = CmdlaneTest;

TEST_P(CmdlaneWrite, FiveThousandBytesGoAs2048_2048_904) {
  const std::uint32_t a = 0x20000000;
  const Bytes data = pattern(5000);
  ASSERT_TRUE(host_.write_memory(data, a, 1));
  EXPECT_EQ(chunks_of(commands(), VRDL_WRITE_MEMORY),
            (std::vector<Chunk>{{2048, a}, {2048, a + 2048}, {904, a + 4096}}));
  EXPECT_EQ(device().memory().read(a, 5000), data);

  // A whole multiple of the chunk size gives full chunks only.
  ASSERT_TRUE(host_.write_storage(ByteView(data).first(4096), 0x8000, 0, 1));
  EXPECT_EQ(chunks_of(commands(), VRDL_WRITE_STORAGE), (std::vector<Chunk>{{2048, 0x8000}, {2048, 0x8800}}));
  expect_stream_drained();
}

class CmdlaneOwnBuffer : public CmdlaneTest {
 protected:
  CmdlaneOwnBuffer() : CmdlaneTest(device_with_buffer(1792)) {}
};

TEST_P(CmdlaneOwnBuffer, ChunksFollowTheBufferLengthTheDeviceReports) {
  Bytes info(24, 0);
  ASSERT_TRUE(host_.get_version(info, 1));
  host_.device_buffer_size = get_le32(&info[16]);
  ASSERT_EQ(host_.device_buffer_size, 1792u);

  const auto file = dir_ / "fw.bin";
  const Bytes data = pattern(5000, 3);
  testkit::write_bytes(file, data);
  const std::uint32_t a = 0x40000;
  ASSERT_TRUE(host_.write_storage(file.string(), a, 1, 1));
  EXPECT_EQ(chunks_of(commands(), VRDL_WRITE_STORAGE),
            (std::vector<Chunk>{{1792, a}, {1792, a + 1792}, {1416, a + 3584}}));
  EXPECT_EQ(device().partition(1).read(a, 5000), data);

  // The default size would overrun this device's buffer: it refuses the
  // first chunk, and nothing more is sent.
  host_.device_buffer_size = 2048;
  EXPECT_FALSE(host_.write_memory(data, 0x1000, 1));
  EXPECT_EQ(chunks_of(commands(), VRDL_WRITE_MEMORY).size(), 1u);
  expect_stream_drained();
}

TEST_P(CmdlaneWrite, FailedSecondChunkStopsTheWriteAndLogsHowFar) {
  device().add_partition(1, 1 << 20);
  const auto file = dir_ / "fw.bin";
  const Bytes data = pattern(5000, 5);
  testkit::write_bytes(file, data);

  struct Case {
    const char* name;
    vrdlsim::Fault fault;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"error status", vrdlsim::Fault::error_status(VRDL_WRITE_STORAGE, 2), "(170, 0, 0, 1)"},
      {"bad magic", vrdlsim::Fault::bad_magic(VRDL_WRITE_STORAGE, 2), "(171, 0, 0, 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device().partition(1).fill(0, 1 << 20);
    device().inject(c.fault);
    sim_.transport.clear_writes();
    const std::size_t commands_before = commands().size();
    const std::size_t frames_before = sim_.link.data_frames().size();
    const std::size_t fds = open_fds();

    EXPECT_FALSE(host_.write_storage(file.string(), 0x10000, 1, 1));

    EXPECT_EQ(open_fds(), fds);  // the file was closed
    ASSERT_EQ(commands().size() - commands_before, 2u);
    // Nothing after the second chunk's data: command, 2048 bytes, twice.
    if (transparent()) {
      EXPECT_EQ(sim_.transport.written().size(), 2u * (16 + 2048));
    } else {
      EXPECT_EQ(sim_.link.data_frames().size() - frames_before, 2u * (1 + 2));
    }
    expect_stream_drained();
    EXPECT_TRUE(logged(c.logged));
    EXPECT_TRUE(
        logged("VRDL storage write stopped at address 0x00010800 (chunk of 2048 bytes, no good response): "
               "2048 of 5000 bytes written"))
        << log_text();
    // The first chunk is on the device; the bad magic spoils only the
    // response, the error status also the write.
    EXPECT_EQ(device().partition(1).read(0x10000, 2048), Bytes(data.begin(), data.begin() + 2048));
    EXPECT_EQ(device().partition(1).read(0x10000 + 4096, 904), Bytes(904, 0xFF));
  }
}

TEST_P(CmdlaneWrite, EmptySourcesSendNothing) {
  const auto empty = dir_ / "empty.bin";
  testkit::write_bytes(empty, {});
  const std::size_t fds = open_fds();
  EXPECT_TRUE(host_.write_memory(ByteView{}, 0x1000, 1));
  EXPECT_TRUE(host_.write_storage(ByteView{}, 0x1000, 0, 1));
  EXPECT_TRUE(host_.write_storage(empty.string(), 0x1000, 0, 1));
  EXPECT_TRUE(host_.write_storage(std::string(), 0x1000, 0, 1));
  EXPECT_EQ(open_fds(), fds);
  EXPECT_TRUE(sim_.transport.writes().empty());

  // A text that names no file is no data either: an error, nothing sent.
  EXPECT_EQ(error_kind_of([&] { host_.write_storage((dir_ / "missing.bin").string(), 0, 0, 1); }), "IOError");
  EXPECT_EQ(error_kind_of([&] { host_.write_storage(dir_.path().string(), 0, 0, 1); }), "IOError");
  host_.device_buffer_size = 0;
  EXPECT_EQ(error_kind_of([&] { host_.write_memory(Bytes(10, 1), 0, 1); }), "ValueError");
  EXPECT_TRUE(sim_.transport.writes().empty());
}

TEST_P(CmdlaneWrite, FileThatShrinksWhileWrittenStopsBeforeBytesItNeverHad) {
  const auto file = dir_ / "fw.bin";
  const Bytes data = pattern(40000, 9);
  testkit::write_bytes(file, data);
  // The file loses its tail once the first chunk is on its way.
  bool cut = false;
  host_.write = [&](ByteView b) {
    const long long n = sim_.transport.write(b);
    if (!cut) std::filesystem::resize_file(file, 10000);
    cut = true;
    return n;
  };
  EXPECT_EQ(error_kind_of([&] { host_.write_storage(file.string(), 0, 0, 1); }), "IOError");
  EXPECT_TRUE(logged("of 40000 bytes written"));
  // Only bytes that were read went out, each to its own address.
  auto& storage = device().partition(0);
  EXPECT_EQ(storage.read(10000, 30000), Bytes(30000, 0xFF));
  std::size_t written = 0;
  for (const auto& [length, address] : chunks_of(commands(), VRDL_WRITE_STORAGE)) written = address + length;
  EXPECT_LE(written, 10000u);
  EXPECT_EQ(storage.read(0, written),
            Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(written)));
  expect_stream_drained();
}

TEST_P(CmdlaneWrite, OneMiBStorageImageReadsBackByteForByte) {
  const std::size_t n = 1 << 20;
  const Bytes image = pattern(n, 11);
  const auto file = dir_ / "image.bin";
  testkit::write_bytes(file, image);

  ASSERT_TRUE(host_.write_storage(file.string(), 0x100000, 0, 1));
  EXPECT_EQ(chunks_of(commands(), VRDL_WRITE_STORAGE).size(), n / 2048);
  Bytes back(n, 0);
  ASSERT_TRUE(host_.read_storage(back, 0x100000, 0, 1));
  EXPECT_TRUE(back == image);
  EXPECT_TRUE(device().partition(0).read(0x100000, n) == image);
  expect_stream_drained();
}

INSTANTIATE_TEST_SUITE_P(BothLinkModes, CmdlaneWrite, ::testing::Values(Mode::framed, Mode::transparent),
                         mode_name);
INSTANTIATE_TEST_SUITE_P(BothLinkModes, CmdlaneOwnBuffer, ::testing::Values(Mode::framed, Mode::transparent),
                         mode_name);

}  // namespace
}  // namespace vrdl

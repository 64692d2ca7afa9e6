// The download-mode layer of the simulated device, driven at the payload
// level the way the host's command operations drive it: a command record, its
// data phase, and what comes back.
#include "vrdlsim/download_device.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>

#include "testkit/bytes.h"

namespace vrdl::vrdlsim {
namespace {

enum class Split {
  framed,       // the command in one payload, data in payloads of 256 bytes
  transparent,  // command and data as one stream, cut at random places
};

// The host's side of the exchanges.
class Host {
 public:
  // The device is held by reference, so it must outlive the host. Tests also reach into the same
  // device directly, to set up contents or to check what a command did.
  explicit Host(DownloadDevice& dev, Split split = Split::framed) : dev_(dev), split_(split) {}

  // Sends one command with its data phase and gathers the replies from each feed call in order. A
  // reply that comes too early, on the command alone, lands in the same list as the one after the
  // data, so the callers' limit of one reply catches it.
  std::vector<Reply> exchange(const CMDLANE_CMD_PACKET_T& cmd, ByteView data = {}) {
    const auto image = cmd.encode();
    std::vector<Reply> out;
    auto take = [&](ByteView piece) {
      for (auto& r : dev_.feed(piece)) out.push_back(std::move(r));
    };
    if (split_ == Split::framed) {
      take(image);
      // Empty data makes no feed call here. 700 bytes go as 256, 256 and 188, so the device has to
      // carry a data phase across several calls.
      for (std::size_t pos = 0; pos < data.size(); pos += 256) take(data.subspan(pos, std::min<std::size_t>(256, data.size() - pos)));
    } else {
      // With both in one buffer, a piece can hold the end of the command and the start of its
      // data, which the framed split never produces.
      Bytes stream(image.begin(), image.end());
      stream.insert(stream.end(), data.begin(), data.end());
      // The lower bound of 1 keeps the loop moving, and the min below keeps the last piece inside
      // the stream.
      std::uniform_int_distribution<std::size_t> piece(1, 700);
      for (std::size_t pos = 0; pos < stream.size();) {
        const std::size_t n = std::min(piece(rng_), stream.size() - pos);
        take(ByteView(stream).subspan(pos, n));
        pos += n;
      }
    }
    return out;
  }

  // A read: the data the device sent (no response may come with it).
  Bytes read(const CMDLANE_CMD_PACKET_T& cmd) {
    // A device that stays silent and one that sends an empty reply both come out as empty bytes,
    // so tests of refused reads can only check for emptiness.
    const auto replies = exchange(cmd);
    EXPECT_LE(replies.size(), 1u);
    if (replies.empty()) return {};
    EXPECT_FALSE(replies[0].response) << "a read is answered by data alone";
    return replies[0].data;
  }

  // A command that ends with a response: that response (none when silent).
  std::optional<CMDLANE_RESPONSE_PACKET_T> command(const CMDLANE_CMD_PACKET_T& cmd, ByteView data = {}) {
    // The result is empty when no reply came, and also when the reply carried no response. Tests
    // that go straight to the status with -> rely on an answer being there.
    const auto replies = exchange(cmd, data);
    EXPECT_LE(replies.size(), 1u);
    if (replies.empty()) return std::nullopt;
    EXPECT_TRUE(replies[0].data.empty());
    last_event_ = replies[0].event;
    return replies[0].response;
  }

  // The host's chunked write: command, data, response per chunk; it stops
  // at the first chunk without a good response. Gives the good chunks.
  int chunked_write(std::uint16_t code, std::uint16_t para, std::uint32_t start, ByteView data, std::size_t chunk) {
    int good = 0;
    // The chunk size must not be zero, or off would never advance. Each chunk is a complete
    // command with its own address, start + off, so the device needs no memory of the chunk
    // before.
    for (std::size_t off = 0; off < data.size(); off += chunk) {
      const std::size_t w = std::min(chunk, data.size() - off);
      const auto r = command(cmdlane_command(code, para, w, start + off), data.subspan(off, w));
      // The empty case has to be tested before good() is called. good() asks for more than an OK
      // status: a response with a wrong magic fails it too.
      if (!r || !r->good()) return good;
      ++good;
    }
    return good;
  }

  // Set only by command(), and only when a reply came. After a silent command or a read it still
  // gives the event of an earlier command, so check it right after the command it belongs to.
  Event last_event() const { return last_event_; }

 private:
  DownloadDevice& dev_;
  Split split_;
  // The fixed seed makes a failing cut repeat on the next run. The generator runs on from one
  // exchange to the next, so successive commands are cut at different places.
  std::mt19937 rng_{12345};
  Event last_event_ = Event::none;
};

using vrdl::testkit::pattern;

// The sum starts from 0, zlib's value for no data yet. The length is narrowed to uInt, which is
// ample for the buffers used here.
std::uint32_t zlib_crc(ByteView b) {
  return static_cast<std::uint32_t>(::crc32(0, b.data(), static_cast<uInt>(b.size())));
}

// Packs the request as four little-endian 32-bit words, 16 bytes in this order. The 12-byte
// request in the ioctl test is therefore one word short.
Bytes fw_check_request(std::uint32_t part, std::uint32_t start, std::uint32_t length, std::uint32_t crc) {
  Bytes b;
  for (auto v : {part, start, length, crc}) append_le32(b, v);
  return b;
}

// The defaulted comparison lets a whole list of chunks be checked in one EXPECT_EQ, which covers
// their number, order, lengths and addresses together.
struct ChunkSeen {
  std::uint32_t length, address;
  bool operator==(const ChunkSeen&) const = default;
};
// Reads the device's command log, so it needs a device that records commands. Refused writes are
// logged as well: an entry shows that the command arrived, not that its data was stored.
std::vector<ChunkSeen> writes_seen(const DownloadDevice& dev, std::uint16_t code) {
  std::vector<ChunkSeen> out;
  for (const auto& c : dev.state().commands)
    if (c.vrdl_cmd == code) out.push_back({c.data_length, c.data_address});
  return out;
}

const CMDLANE_RESPONSE_PACKET_T kOk = CMDLANE_RESPONSE_PACKET_T::make(VRDL_STATUS_OK);

TEST(VrdlsimReads, AnsweredByDataAloneOfTheRightLength) {
  Config cfg;
  cfg.device_info.buffer_length = 1024;
  cfg.storage_info[INFO_READ_PACKAGE_ID] = {0x01, 0x02, 0x03};
  // One byte more than the result report case asks for, so the answer must be cut to 4 bytes.
  cfg.report_data = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
  cfg.partitions = {{0, 0x10000}};
  DownloadDevice dev(cfg);
  // These writes go straight to the simulated contents and not through commands, so they do not
  // add to the command count checked at the end.
  dev.memory().write(0x20000000, pattern(16, 1));
  // The storage case reads 4 bytes from 0xFF, one before this pair and one after it, and so
  // expects erased 0xFF on both sides.
  dev.partition(0).write(0x100, Bytes{0x5A, 0x5B});
  Host host(dev);

  struct Case {
    const char* what;
    CMDLANE_CMD_PACKET_T cmd;
    Bytes want;
  };
  // Bytes not set below must come back as zero, since the whole record is compared.
  Bytes info(24, 0);
  info[0] = 0x01;
  info[1] = 0x5A;
  for (int i = 0; i < 6; ++i) info[2 + i] = static_cast<std::uint8_t>(i + 1);
  info[8] = 0x01, info[9] = 0x31;    // chip_type
  info[12] = 0x02;                   // software_version
  info[14] = 0x21, info[15] = 0x01;  // protocol_ver
  // The length is little-endian in bytes 16 to 19: 00 04 00 00 is 0x400, or 1024.
  info[17] = 0x04;                   // buffer_length 1024
  // Too long a request is met in different ways: the chip id is cut to what there is, storage
  // information is padded with zeros, and a range that leaves memory or a partition gives nothing.
  // For example, 4 bytes from 0xFFFE would end at 0x10002, past the 0x10000 limit.
  const Case cases[] = {
      {"feature bitmap", cmdlane_command(VRDL_GET_COMMAND_FEATURE, 0, 2, 0), {0xFE, 0xFF}},
      {"feature bitmap, 1 byte asked", cmdlane_command(VRDL_GET_COMMAND_FEATURE, 0, 1, 0), {0xFE}},
      {"feature bitmap, nothing asked", cmdlane_command(VRDL_GET_COMMAND_FEATURE, 0, 0, 0), {}},
      {"device information", cmdlane_command(VRDL_REPORT_DEVICE_INFO, 0, 24, 0), info},
      {"chip id", cmdlane_command(VRDL_READ_STORAGE_CHIPID, 0, 4, 0), {0x11, 0x22, 0x33, 0x44}},
      {"chip id, more asked than it has", cmdlane_command(VRDL_READ_STORAGE_CHIPID, 0, 8, 0), {0x11, 0x22, 0x33, 0x44}},
      {"result report", cmdlane_command(VRDL_REPORT_RESULT, 0, 4, 0), {0xDE, 0xAD, 0xBE, 0xEF}},
      {"storage information, padded to the asked length", cmdlane_command(VRDL_READ_STORAGE_INFO, 129, 8, 0),
       {0x01, 0x02, 0x03, 0, 0, 0, 0, 0}},
      {"storage information of a mode it lacks", cmdlane_command(VRDL_READ_STORAGE_INFO, 130, 8, 0), {}},
      {"memory", cmdlane_command(VRDL_READ_MEMORY, 0, 16, 0x20000000), pattern(16, 1)},
      {"memory, nothing asked", cmdlane_command(VRDL_READ_MEMORY, 0, 0, 0x20000000), {}},
      {"memory past 4 GiB", cmdlane_command(VRDL_READ_MEMORY, 0, 16, 0xFFFFFFF8u), {}},
      {"storage", cmdlane_command(VRDL_READ_STORAGE, 0, 4, 0xFF), {0xFF, 0x5A, 0x5B, 0xFF}},
      {"storage past the partition's end", cmdlane_command(VRDL_READ_STORAGE, 0, 4, 0xFFFE), {}},
      {"storage of a partition it lacks", cmdlane_command(VRDL_READ_STORAGE, 9, 4, 0), {}},
  };
  // One device serves the cases in turn, so a read that left bytes behind in the stream would also
  // upset the case after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(host.read(c.cmd), c.want);
  }
  // Reads that gave no data are logged too, so the count equals the number of cases.
  EXPECT_EQ(dev.state().commands.size(), std::size(cases));

  // A device that sends only part of its information record.
  dev.config().device_info_length = 10;
  EXPECT_EQ(host.read(cmdlane_command(VRDL_REPORT_DEVICE_INFO, 0, 24, 0)), Bytes(info.begin(), info.begin() + 10));
}

TEST(VrdlsimResponses, CommandsWithoutDataRecordTheirEffect) {
  DownloadDevice dev;
  Host host(dev);
  EXPECT_EQ(host.command(cmdlane_command(VRDL_INIT_STORAGE, 3, 0, 0)), kOk);
  // The last argument is the address field of the command, which here carries the clock.
  // TRANSACTION_FINISH uses it in the same way for its parameter 7, with the finish type in the
  // para field.
  EXPECT_EQ(host.command(cmdlane_command(VRDL_SET_STORAGE_CLK, 0, 0, 50)), kOk);
  EXPECT_EQ(host.command(cmdlane_command(VRDL_CALL_FUNCTION, 0, 0, 0x20001000)), kOk);
  // Checked at once, because the next answered command replaces the event.
  EXPECT_EQ(host.last_event(), Event::called);
  EXPECT_EQ(host.command(cmdlane_command(VRDL_SWITCH_FUNCTION, 0, 0, 0x20002000)), kOk);
  EXPECT_EQ(host.last_event(), Event::switched);
  EXPECT_EQ(host.command(cmdlane_command(VRDL_TRANSACTION_FINISH, FINISH_REBOOT, 0, 7)), kOk);
  EXPECT_EQ(host.last_event(), Event::finished);

  const State& s = dev.state();
  // This value is empty until an init command is carried out; other tests use that to show that a
  // refused one had no effect.
  EXPECT_EQ(s.init_para, 3);
  EXPECT_EQ(s.clock, 50u);
  EXPECT_EQ(s.calls, std::vector<std::uint32_t>{0x20001000});
  EXPECT_EQ(s.switches, std::vector<std::uint32_t>{0x20002000});
  ASSERT_EQ(s.finishes.size(), 1u);
  EXPECT_EQ(s.finishes[0].finish_type, FINISH_REBOOT);
  EXPECT_EQ(s.finishes[0].finish_para, 7u);
}

// A device that serves long runs counts the commands and keeps none of them,
// and still does what they ask.
TEST(VrdlsimResponses, AnUnrecordedDeviceCountsCommandsAndKeepsNone) {
  Config cfg;
  cfg.record_commands = false;
  DownloadDevice dev(cfg);
  Host host(dev);
  const Bytes data = pattern(64, 4);
  // The blocks lie end to end, i * 64 up to 63936, so the read below finds the last one only if
  // writes still take effect without the log.
  for (std::uint32_t i = 0; i < 1000; ++i)
    ASSERT_EQ(host.command(cmdlane_command(VRDL_WRITE_STORAGE, 0, data.size(), i * 64), data), kOk);
  EXPECT_EQ(host.read(cmdlane_command(VRDL_READ_STORAGE, 0, 64, 999 * 64)), data);
  // The 1000 writes and the one read.
  EXPECT_EQ(dev.state().command_count, 1001u);
  EXPECT_TRUE(dev.state().commands.empty());
}

TEST(VrdlsimWrites, MemoryWriteThenReadBack) {
  DownloadDevice dev;
  Host host(dev);
  const Bytes data = pattern(700, 2);
  EXPECT_EQ(host.command(cmdlane_command(VRDL_WRITE_MEMORY, 0, data.size(), 0x20000010), data), kOk);
  EXPECT_EQ(host.read(cmdlane_command(VRDL_READ_MEMORY, 0, data.size(), 0x20000010)), data);
  // A region past the end of the address space is refused and not written.
  EXPECT_EQ(host.command(cmdlane_command(VRDL_WRITE_MEMORY, 0, 16, 0xFFFFFFF8u), Bytes(16, 1))->status,
            VRDL_STATUS_ERROR);
  // The refused region would have covered these last 8 bytes below 4 GiB and run 8 past them.
  // Memory that was never written reads as zero, so zeros show that not even the part that fits
  // was stored.
  EXPECT_EQ(dev.memory().read(0xFFFFFFF8u, 8), Bytes(8, 0));
}

TEST(VrdlsimWrites, StorageIoctlModes) {
  Config cfg;
  cfg.partitions = {{0, 0x10000}, {1, 0x10000}};
  DownloadDevice dev(cfg);
  Host host(dev);
  const Bytes fw = pattern(5000, 3);
  // The firmware is on partition 1 only. The same request for partition 0 covers erased bytes
  // there, and its CRC cannot match.
  dev.partition(1).write(0x1000, fw);
  Bytes record = pattern(FLASH_ID_RECORD_LEN, 4);

  struct Case {
    const char* what;
    std::uint16_t mode;
    Bytes data;
    std::uint8_t status;
  };
  // The order matters for the checks after the loop: the good flash ID record comes before the one
  // of the wrong size, which must not replace it, and upgrade mode is entered first and must
  // survive the failures. The check past the partition ends at 0xF000 + 0x2000 = 0x11000, beyond
  // 0x10000.
  const Case cases[] = {
      {"enter firmware-upgrade mode", IOCTL_FW_UPGRADE_ENTER, Bytes(4, 0), VRDL_STATUS_OK},
      {"flash ID record", IOCTL_IDTABLE_UPDATE, record, VRDL_STATUS_OK},
      {"flash ID record of the wrong size", IOCTL_IDTABLE_UPDATE, Bytes(127, 0), VRDL_STATUS_ERROR},
      {"firmware check that passes", IOCTL_FW_CHECK, fw_check_request(1, 0x1000, 5000, zlib_crc(fw)), VRDL_STATUS_OK},
      {"firmware check, wrong CRC", IOCTL_FW_CHECK, fw_check_request(1, 0x1000, 5000, zlib_crc(fw) ^ 1),
       VRDL_STATUS_ERROR},
      {"firmware check, other partition", IOCTL_FW_CHECK, fw_check_request(0, 0x1000, 5000, zlib_crc(fw)),
       VRDL_STATUS_ERROR},
      {"firmware check past the partition", IOCTL_FW_CHECK, fw_check_request(1, 0xF000, 0x2000, 0),
       VRDL_STATUS_ERROR},
      {"firmware check request too short", IOCTL_FW_CHECK, Bytes(12, 0), VRDL_STATUS_ERROR},
      {"a mode it does not know", 9, {}, VRDL_STATUS_COMMAND_NOT_SUPPORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = host.command(cmdlane_command(VRDL_STORAGE_IOCTL, c.mode, c.data.size(), 0), c.data);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->magic, CMDLANE_RESPONSE_MAGIC);
    EXPECT_EQ(r->status, c.status);
  }
  EXPECT_TRUE(dev.state().upgrade_mode);
  EXPECT_EQ(dev.state().flash_id_record, record);
  // Refused requests and the unknown mode are logged as well as those that succeed.
  EXPECT_EQ(dev.state().ioctls.size(), std::size(cases));
  EXPECT_EQ(host.command(cmdlane_command(VRDL_STORAGE_IOCTL, IOCTL_FW_UPGRADE_EXIT, 0, 0)), kOk);
  EXPECT_FALSE(dev.state().upgrade_mode);
}

TEST(VrdlsimFeatures, CommandsOutsideTheBitmapAreRefused) {
  Config cfg;
  cfg.feature_bitmap = {0x02, 0x00};  // the device information only
  DownloadDevice dev(cfg);
  Host host(dev);
  // The feature query is answered although this bitmap leaves only the device information enabled,
  // so a host can still find out what it may use.
  EXPECT_EQ(host.read(cmdlane_command(VRDL_GET_COMMAND_FEATURE, 0, 2, 0)), (Bytes{0x02, 0x00}));
  EXPECT_EQ(host.read(cmdlane_command(VRDL_REPORT_DEVICE_INFO, 0, 24, 0)).size(), 24u);
  // A refused read gives no data and no response, while refused commands of the other kind answer
  // with a status.
  EXPECT_TRUE(host.read(cmdlane_command(VRDL_READ_MEMORY, 0, 16, 0)).empty());
  EXPECT_EQ(host.command(cmdlane_command(VRDL_INIT_STORAGE, 0, 0, 0))->status, VRDL_STATUS_COMMAND_NOT_SUPPORT);
  EXPECT_FALSE(dev.state().init_para);
  // A refused write still takes in its data phase, so the stream stays in step.
  EXPECT_EQ(host.command(cmdlane_command(VRDL_WRITE_MEMORY, 0, 8, 0x100), Bytes(8, 0x77))->status,
            VRDL_STATUS_COMMAND_NOT_SUPPORT);
  EXPECT_EQ(dev.memory().read(0x100, 8), Bytes(8, 0));
  EXPECT_EQ(host.command(cmdlane_command(0x4142, 0, 0, 0))->status, VRDL_STATUS_COMMAND_NOT_SUPPORT);
  // A command record of the wrong size.
  const Reply bad = dev.handle_command(Bytes(15, 0));
  ASSERT_TRUE(bad.response);
  EXPECT_EQ(bad.response->status, VRDL_STATUS_ERROR);
}

// Each TEST_P below runs once per Split value, so the same results are required however the bytes
// are cut.
class VrdlsimTransfer : public ::testing::TestWithParam<Split> {};

TEST_P(VrdlsimTransfer, ChunkedWriteOf5000BytesAtTheDefaultBufferSize) {
  DownloadDevice dev;
  Host host(dev, GetParam());
  const Bytes data = pattern(5000, 5);
  const std::uint32_t a = 0x10000;
  // 5000 bytes in chunks of 2048 make 2048, 2048 and 904, hence 3 good responses.
  EXPECT_EQ(host.chunked_write(VRDL_WRITE_STORAGE, 0, a, data, CMDLANE_DEFAULT_BUFFER_SIZE), 3);
  EXPECT_EQ(writes_seen(dev, VRDL_WRITE_STORAGE),
            (std::vector<ChunkSeen>{{2048, a}, {2048, a + 2048}, {904, a + 4096}}));
  EXPECT_EQ(dev.partition(0).read(a, data.size()), data);
  // The byte after the data is still erased, so the short last chunk was not padded out.
  EXPECT_EQ(dev.partition(0).read(a + 5000, 1), Bytes{0xFF});
}

TEST_P(VrdlsimTransfer, ChunkedWriteAtTheDevicesOwnBufferLength) {
  Config cfg;
  cfg.device_info.buffer_length = 1792;
  DownloadDevice dev(cfg);
  Host host(dev, GetParam());
  // The host takes its chunk size from the device information (bytes 16..19).
  const Bytes info = host.read(cmdlane_command(VRDL_REPORT_DEVICE_INFO, 0, 24, 0));
  // The size has to be known before byte 16 is read, and the chunk size before it is used as a
  // loop step: a chunk of zero would never end chunked_write().
  ASSERT_EQ(info.size(), 24u);
  const std::size_t chunk = get_le32(&info[16]);
  ASSERT_EQ(chunk, 1792u);
  const Bytes data = pattern(5000, 6);
  const std::uint32_t a = 0x20000000;
  // 2 * 1792 is 3584, which leaves 1416 bytes for the third chunk.
  EXPECT_EQ(host.chunked_write(VRDL_WRITE_MEMORY, 0, a, data, chunk), 3);
  EXPECT_EQ(writes_seen(dev, VRDL_WRITE_MEMORY),
            (std::vector<ChunkSeen>{{1792, a}, {1792, a + 1792}, {1416, a + 3584}}));
  EXPECT_EQ(dev.memory().read(a, data.size()), data);
}

TEST_P(VrdlsimTransfer, ChunkLargerThanTheDeviceBufferIsRefusedUnwritten) {
  Config cfg;
  cfg.device_info.buffer_length = 1024;
  DownloadDevice dev(cfg);
  Host host(dev, GetParam());
  const Bytes data = pattern(5000, 7);
  // The host gives up at the first refusal, so of the three chunks only one command reaches the
  // device.
  EXPECT_EQ(host.chunked_write(VRDL_WRITE_STORAGE, 0, 0, data, 2048), 0);
  EXPECT_EQ(writes_seen(dev, VRDL_WRITE_STORAGE).size(), 1u);
  // No page exists until something is written, so zero pages shows that the refused chunk left no
  // trace in the partition.
  EXPECT_EQ(dev.partition(0).pages(), 0u);
  // In step afterwards: the right chunk size works.
  EXPECT_EQ(host.chunked_write(VRDL_WRITE_STORAGE, 0, 0, data, 1024), 5);
  EXPECT_EQ(dev.partition(0).read(0, data.size()), data);
}

TEST_P(VrdlsimTransfer, OneMiBStorageWriteReadsBackByteForByte) {
  Config cfg;
  cfg.partitions = {{0, 4u << 20}, {1, 2u << 20}};
  DownloadDevice dev(cfg);
  Host host(dev, GetParam());
  const Bytes data = pattern(1 << 20, 8);
  const std::uint32_t a = 0x40000;
  // 1 MiB / 2048 is 512 chunks. They end at 0x140000, inside the 2 MiB partition.
  EXPECT_EQ(host.chunked_write(VRDL_WRITE_STORAGE, 1, a, data, CMDLANE_DEFAULT_BUFFER_SIZE), 512);

  Bytes back;
  for (std::uint32_t off = 0; off < data.size(); off += 0x10000) {
    // Each read asks for 64 KiB, far above the write chunk size: the buffer length limits writes,
    // not reads.
    const Bytes part = host.read(cmdlane_command(VRDL_READ_STORAGE, 1, 0x10000, a + off));
    ASSERT_EQ(part.size(), 0x10000u) << "at offset " << off;
    back.insert(back.end(), part.begin(), part.end());
  }
  // std::mismatch below walks both buffers by the length of the first, so the sizes must agree
  // before it runs.
  ASSERT_EQ(back.size(), data.size());
  // Comparing inside EXPECT_TRUE makes a failure print one offset instead of a dump of a mebibyte.
  EXPECT_TRUE(back == data) << "first difference at "
                            << (std::mismatch(back.begin(), back.end(), data.begin()).first - back.begin());
  EXPECT_EQ(host.read(cmdlane_command(VRDL_READ_STORAGE, 1, data.size(), a)), data);
  EXPECT_EQ(dev.partition(0).pages(), 0u);  // the other partition is untouched
  const Bytes req = fw_check_request(1, a, data.size(), zlib_crc(data));
  EXPECT_EQ(host.command(cmdlane_command(VRDL_STORAGE_IOCTL, IOCTL_FW_CHECK, req.size(), 0), req), kOk);
}

INSTANTIATE_TEST_SUITE_P(BothLinkModes, VrdlsimTransfer, ::testing::Values(Split::framed, Split::transparent),
                         [](const auto& info) { return info.param == Split::framed ? "framed" : "transparent"; });

TEST(VrdlsimErase, ErasedBytesReadAs0xFF) {
  Config cfg;
  cfg.partitions = {{2, 0x20000}};
  DownloadDevice dev(cfg);
  Host host(dev);
  const Bytes data = pattern(0x10000, 9);
  dev.partition(2).write(0, data);

  // Length comes before address in the command, so this erases 0x8000 bytes from 0x1000, up to but
  // not including 0x9000. The partition was filled on both sides of that range, so an erase that
  // is off by a byte shows at either edge.
  EXPECT_EQ(host.command(cmdlane_command(VRDL_ERASE_STORAGE, 2, 0x8000, 0x1000)), kOk);
  const Bytes after = host.read(cmdlane_command(VRDL_READ_STORAGE, 2, 0x10000, 0));
  ASSERT_EQ(after.size(), 0x10000u);
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + 0x1000, data.begin()));
  EXPECT_TRUE(std::all_of(after.begin() + 0x1000, after.begin() + 0x9000, [](auto b) { return b == 0xFF; }));
  EXPECT_TRUE(std::equal(after.begin() + 0x9000, after.end(), data.begin() + 0x9000));

  struct Case {
    const char* what;
    std::uint16_t part;
    std::uint32_t start, length;
    std::uint8_t status;
  };
  const Case refused[] = {
      {"a partition it lacks", 0, 0, 16, VRDL_STATUS_ERROR},
      {"a start at the partition's end", 2, 0x20000, 16, VRDL_STATUS_ERROR},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(host.command(cmdlane_command(VRDL_ERASE_STORAGE, c.part, c.length, c.start))->status, c.status);
  }
  // The whole-storage erase asks for 0xFFFFFFFF bytes and stops at the end.
  EXPECT_EQ(host.command(cmdlane_command(VRDL_ERASE_STORAGE, 2, 0xFFFFFFFFu, 0)), kOk);
  // Erasing the whole partition also gives its pages back, and bytes without a page read as 0xFF,
  // the last one at 0x1FFFF included.
  EXPECT_EQ(dev.partition(2).pages(), 0u);
  EXPECT_EQ(dev.partition(2).read(0x1FFFF, 1), Bytes{0xFF});
}

TEST(VrdlsimFaults, BadMagicSpoilsOnlyTheResponse) {
  DownloadDevice dev;
  Host host(dev);
  // Zeros, so that the 0xFF found later can only come from the erase.
  dev.partition(0).write(0, Bytes(16, 0));
  dev.inject(Fault::bad_magic(VRDL_ERASE_STORAGE));
  const auto r = host.command(cmdlane_command(VRDL_ERASE_STORAGE, 0, 16, 0));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->magic, 0xAB);
  EXPECT_EQ(r->status, VRDL_STATUS_OK);
  EXPECT_FALSE(r->good());
  EXPECT_EQ(dev.partition(0).read(0, 16), Bytes(16, 0xFF));  // the erase itself was done
  EXPECT_EQ(host.command(cmdlane_command(VRDL_ERASE_STORAGE, 0, 16, 0)), kOk);  // once only
}

TEST(VrdlsimFaults, ErrorStatusOnTheSecondChunkStopsTheWrite) {
  DownloadDevice dev;
  Host host(dev);
  const Bytes data = pattern(5000, 10);
  // The second argument picks which matching command fails: the first write passes and the second
  // gets the error.
  dev.inject(Fault::error_status(VRDL_WRITE_STORAGE, 2));
  // The host stops at the failed chunk, so the last 904 bytes are never sent and the log below
  // shows two writes. 0x10800 is 0x10000 + 2048.
  EXPECT_EQ(host.chunked_write(VRDL_WRITE_STORAGE, 0, 0x10000, data, 2048), 1);
  EXPECT_EQ(writes_seen(dev, VRDL_WRITE_STORAGE), (std::vector<ChunkSeen>{{2048, 0x10000}, {2048, 0x10800}}));
  EXPECT_EQ(dev.partition(0).read(0x10000, 2048), Bytes(data.begin(), data.begin() + 2048));
  EXPECT_EQ(dev.partition(0).read(0x10800, 2048), Bytes(2048, 0xFF));  // the failed chunk is not written
  EXPECT_EQ(dev.pending_faults(), 0u);
}

TEST(VrdlsimFaults, EachKindOnTheCommandsItAppliesTo) {
  DownloadDevice dev;
  Host host(dev);
  dev.memory().write(0x100, pattern(16, 11));

  // The third argument sets the status to answer with; where it is left out, as for the counted
  // fault further down, the device answers VRDL_STATUS_ERROR.
  dev.inject(Fault::error_status(VRDL_INIT_STORAGE, 1, VRDL_STATUS_TIMEOUT));
  EXPECT_EQ(host.command(cmdlane_command(VRDL_INIT_STORAGE, 1, 0, 0))->status, VRDL_STATUS_TIMEOUT);
  EXPECT_FALSE(dev.state().init_para);  // not carried out

  // A read has no response to carry an error status, so the same fault shows up here as missing
  // data.
  dev.inject(Fault::error_status(VRDL_READ_MEMORY));
  EXPECT_TRUE(host.read(cmdlane_command(VRDL_READ_MEMORY, 0, 16, 0x100)).empty());

  dev.inject(Fault::short_data(VRDL_READ_MEMORY, 10));
  const Bytes mem = pattern(16, 11);
  EXPECT_EQ(host.read(cmdlane_command(VRDL_READ_MEMORY, 0, 16, 0x100)), Bytes(mem.begin(), mem.begin() + 10));

  dev.inject(Fault::silent(VRDL_TRANSACTION_FINISH));
  EXPECT_FALSE(host.command(cmdlane_command(VRDL_TRANSACTION_FINISH, 0, 0, 0)));
  // A silent fault drops the effect along with the answer, so no finish is recorded.
  EXPECT_TRUE(dev.state().finishes.empty());

  // A silent write still takes in its data; the next command is understood.
  dev.inject(Fault::silent(VRDL_WRITE_MEMORY));
  EXPECT_FALSE(host.command(cmdlane_command(VRDL_WRITE_MEMORY, 0, 600, 0x200), Bytes(600, 0x33)));
  EXPECT_EQ(dev.memory().read(0x200, 600), Bytes(600, 0));
  EXPECT_EQ(host.command(cmdlane_command(VRDL_SET_STORAGE_CLK, 0, 0, 24)), kOk);

  // A fault for any command waits its turn; one for another command waits on.
  dev.inject(Fault::error_status(0, 3));
  dev.inject(Fault::error_status(VRDL_SWITCH_FUNCTION));
  EXPECT_EQ(host.command(cmdlane_command(VRDL_CALL_FUNCTION, 0, 0, 1)), kOk);
  EXPECT_EQ(host.read(cmdlane_command(VRDL_READ_STORAGE_CHIPID, 0, 4, 0)).size(), 4u);
  EXPECT_EQ(host.command(cmdlane_command(VRDL_CALL_FUNCTION, 0, 0, 2))->status, VRDL_STATUS_ERROR);
  EXPECT_EQ(dev.pending_faults(), 1u);
  EXPECT_EQ(dev.state().calls, std::vector<std::uint32_t>{1});
}

TEST(VrdlsimStream, StepsOutOfOrderAreRefusedAndResetDropsAPartialCommand) {
  DownloadDevice dev;
  // No write is open yet, so there is no data phase these bytes could belong to.
  EXPECT_THROW(dev.accept_data(Bytes{1}), std::invalid_argument);
  const auto w = cmdlane_command(VRDL_WRITE_MEMORY, 0, 4, 0).encode();
  EXPECT_EQ(dev.handle_command(w).expect, 4u);
  // The write above still waits for its 4 bytes, and a new command in between is refused without
  // closing that data phase.
  EXPECT_THROW(dev.handle_command(w), std::logic_error);
  // One byte more than is due throws and takes in none of them: the next call, with 2 bytes, still
  // finds 4 due and leaves 2.
  EXPECT_THROW(dev.accept_data(Bytes(5, 0)), std::invalid_argument);
  EXPECT_EQ(dev.accept_data(Bytes{1, 2}).expect, 2u);
  EXPECT_EQ(dev.accept_data(Bytes{3, 4}).response, kOk);

  const auto c = cmdlane_command(VRDL_SET_STORAGE_CLK, 0, 0, 9).encode();
  // Seven bytes are held as the start of a command. Without the reset, the full command fed next
  // would be joined onto them and read shifted by 7 bytes.
  EXPECT_TRUE(dev.feed(ByteView(c).first(7)).empty());
  dev.reset_stream();
  const auto replies = dev.feed(c);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].bytes(), (Bytes{0xAA, 0x00, 0x00, 0x00}));
  EXPECT_EQ(dev.state().clock, 9u);
}

}  // namespace
}  // namespace vrdl::vrdlsim

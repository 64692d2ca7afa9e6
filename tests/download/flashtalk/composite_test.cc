// The composite commands called on an open session: stub switch, flash ID
// table renewal and firmware check, with what reaches the device.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner_fixture.h"

namespace vrdl {
namespace {

CmdLine line_of(std::vector<std::string> tokens) { return CmdLine(tokens.begin(), tokens.end()); }

// Builds one 128-byte flash ID record: the pattern at the start, the sector count in bytes 4 to 7,
// lowest byte first, and the filler elsewhere. The count is written last, so a pattern longer than
// four bytes would be partly overwritten.
Bytes record(Bytes pattern, std::uint32_t sectors, std::uint8_t filler) {
  Bytes r(128, filler);
  std::copy(pattern.begin(), pattern.end(), r.begin());
  put_le32(r.data() + 4, sectors);
  return r;
}

// Returns an empty string when nothing was thrown. Exceptions other than Error pass through and
// fail the test.
template <class F>
std::string thrown_text(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return {};
}

class FlashtalkComposite : public RunnerTest {
 protected:
  explicit FlashtalkComposite(devsim::DeviceConfig link = {}) : RunnerTest({}, std::move(link)) {
    // EXPECT and not ASSERT, because a fatal assertion returns from the function, which a
    // constructor doesn't allow.
    EXPECT_TRUE(host_.connect(LINKWIRE_TYPE_VRDL));
    host_.Open_Vrdl();
    EXPECT_EQ(host_.vrdl_open, 1);
  }
  // Keeps the simulated restart to one per run; a test clears it before the next round.
  bool restarted_ = false;
  // How many connect answers the restarted stub loses.
  std::size_t faults_ = 0;
  // When CMD_Parse throws, console_ keeps the text of the previous call.
  CmdResult run(const CmdLine& line) {
    ScopedConsoleCapture capture;
    CmdResult r = host_.CMD_Parse(line);
    console_ = capture.text();
    return r;
  }
};

TEST_F(FlashtalkComposite, SwitchLoadsStartsAndReconnectsAtThePreviousRate) {
  ASSERT_TRUE(host_.change_baudrate(921600));
  const Bytes stub = runner_pattern(1000, 5);
  CmdLine line{std::string("vrdl_switch"), stub, std::string("0x30000"), std::string("0xFFFFFFFF")};
  EXPECT_TRUE(run(line));
  EXPECT_EQ(sim_.device.memory().read(0x30000, stub.size()), stub);
  EXPECT_EQ(state().switches, std::vector<std::uint32_t>{0xFFFFFFFF});  // the last address is one
  EXPECT_TRUE(state().calls.empty());
  EXPECT_EQ(host_.vrdl_open, 0);
  EXPECT_TRUE(host_.usp_connection);
  EXPECT_EQ(host_.baudrate, 921600);
  EXPECT_EQ(sim_.link.baudrate(), 921600);
  // The next command opens download mode on the new stub.
  EXPECT_TRUE(run(line_of({"version"})));
  EXPECT_EQ(host_.vrdl_open, 1);
}

TEST_F(FlashtalkComposite, SwitchTriesThreeReconnectsAndRestoresTheRateOnlyAfterOne) {
  ASSERT_TRUE(host_.change_baudrate(921600));
  CmdLine line{std::string("vrdl_switch"), Bytes(64, 3), std::string("0x30000"), std::string("0x30000")};
  // The stub's first answer to a connect is lost: the second try connects.
  host_.ioctl = [this, inner = host_.ioctl](const std::string& cmd, const IoctlArgs& para) {
    if (cmd == "set baudrate" && para == IoctlArgs{115200LL} && !state().switches.empty() && !restarted_) {
      restarted_ = true;
      sim_.link.reset();
      sim_.link.queue_ack_fault(devsim::AckFault::drop(), faults_);
    }
    return inner(cmd, para);
  };
  const auto connects = [this] {
    std::size_t n = 0;
    for (const auto& f : sim_.link.data_frames()) n += f.command() == UART_CONNECT;
    return n;
  };
  faults_ = 1;
  auto before = connects();
  EXPECT_TRUE(run(line));
  // One lost answer and one good one make two connect frames.
  EXPECT_EQ(connects() - before, 2u);
  EXPECT_EQ(host_.baudrate, 921600);
  EXPECT_EQ(sim_.link.baudrate(), 921600);

  // Three lost answers: the switch fails, the link stays down at 115200.
  restarted_ = false;
  faults_ = 3;
  host_.vrdl_open = 0;
  before = connects();
  EXPECT_EQ(thrown_text([&] { run(line); }), "OPERATION FAIL");
  EXPECT_EQ(connects() - before, 3u);
  EXPECT_FALSE(host_.usp_connection);
  EXPECT_EQ(host_.baudrate, 115200);
  EXPECT_EQ(host_.vrdl_open, 0);
}

TEST_F(FlashtalkComposite, SwitchDoesNothingWhenTheDeviceWasSwitchedAlready) {
  host_.vrdl_switch_support = false;
  const auto before = state().commands.size();
  // Passes without arguments because the flag is looked at before they are; with the flag set
  // again, a short line is an error.
  EXPECT_TRUE(run(line_of({"vrdl_switch"})));
  EXPECT_EQ(state().commands.size(), before);
  host_.vrdl_switch_support = true;
  EXPECT_EQ(thrown_text([&] { run(line_of({"vrdl_switch", "stub.bin"})); }),
            "vrdl_switch: needs the stub, the download address and the run address");
}

TEST_F(FlashtalkComposite, SwitchFailsWhenNoStartCommandIsSupported) {
  host_.vrdl_cmd_dict.at("switch").supported = false;
  host_.vrdl_cmd_dict.at("call").supported = false;
  CmdLine line{std::string("vrdl_switch"), Bytes(8, 1), std::string("0x30000"), std::string("0x30000")};
  EXPECT_EQ(thrown_text([&] { run(line); }), "OPERATION FAIL");
  // The fixture had opened download mode, so the failed switch itself closed it.
  EXPECT_EQ(host_.vrdl_open, 0);
}

class FlashtalkOldStub : public FlashtalkComposite {
 protected:
  FlashtalkOldStub() : FlashtalkComposite(link_config()) {}
  // Static, because it is called before the base class is constructed.
  static devsim::DeviceConfig link_config() {
    devsim::DeviceConfig c;
    c.info = devsim::default_device_info(0x01, 0x20);
    return c;
  }
};

TEST_F(FlashtalkOldStub, StartsTheStubWithAShortCallAndKeepsTheTableTimeout) {
  ASSERT_EQ(host_.protocol_version, (LinkwireVersion{0x01, 0x20}));
  // Taken before the switch, so that a shorter timeout used for the call must have been put back
  // afterwards.
  const double call_timeout = host_.vrdl_cmd_dict.at("call").timeout;
  CmdLine line{std::string("vrdl_switch"), Bytes(64, 7), std::string("0x30000"), std::string("0x30004")};
  EXPECT_TRUE(run(line));
  // The run address differs from the load address 0x30000, so mixing up the two would show.
  EXPECT_EQ(state().calls, std::vector<std::uint32_t>{0x30004});
  EXPECT_TRUE(state().switches.empty());
  EXPECT_EQ(host_.vrdl_cmd_dict.at("call").timeout, call_timeout);
}

TEST_F(FlashtalkComposite, FlashIdTableScansWholeRecordsOnly) {
  std::vector<long long> sizes;
  host_.CheckFWSize = [&](long long n) { sizes.push_back(n); };
  // 300 bytes: two records; the third (partial) one would match but is never read.
  Bytes table = record({0x11, 0x22, 0x33, 0x00}, 1, 0x01);
  const Bytes second = record({0xFF, 0x22, 0xFF, 0x44}, 0x1000, 0x02);
  table.insert(table.end(), second.begin(), second.end());
  table.resize(300, 0xFF);
  EXPECT_TRUE(run(CmdLine{std::string("renew_flash_id"), table}));
  EXPECT_EQ(state().flash_id_record, second);
  EXPECT_EQ(host_.nor_id_item, second);
  // 0x1000 sectors of 512 bytes are 4096 * 512 = 2097152 bytes.
  EXPECT_EQ(host_.nor_capacity, 2097152);
  EXPECT_EQ(sizes, std::vector<long long>{2097152});

  const auto ioctls = state().ioctls.size();
  const long long capacity = host_.nor_capacity;
  // One byte short of a record, so there is nothing to compare, although 0xFF bytes would match.
  // No ioctl is sent and the capacity stays.
  EXPECT_EQ(thrown_text([&] { run(CmdLine{std::string("renew_flash_id"), Bytes(127, 0xFF)}); }),
            "NO_FLASH_ID_MATCHED");
  EXPECT_EQ(state().ioctls.size(), ioctls);
  EXPECT_EQ(host_.nor_capacity, capacity);

  const std::string missing = path("none.bin");
  EXPECT_EQ(thrown_text([&] { run(line_of({"renew_flash_id", missing})); }), "ID file " + missing + " NOT exist!");
}

TEST_F(FlashtalkComposite, VerifySendsOneCheckPerRegionAndStopsAtTheFirstFailure) {
  // Nothing written: passes, sends nothing, and says that nothing was checked.
  const auto before = state().commands.size();
  EXPECT_TRUE(run(line_of({"verify_fw"})));
  EXPECT_EQ(state().commands.size(), before);
  EXPECT_NE(log_text().find("nothing was checked"), std::string::npos);

  const std::vector<WritedData> regions = {
      {0, 0x1000, 0x100, 0}, {0, 0x3000, 0x80, 0}, {0, 0x5000, 0x40, 0}};
  for (auto r : regions) {
    const Bytes data = runner_pattern(static_cast<std::size_t>(r.length), static_cast<unsigned>(r.start_addr));
    sim_.device.partition(0).write(static_cast<std::uint64_t>(r.start_addr), data);
    r.crc32 = sim_.device.partition(0).crc32(static_cast<std::uint64_t>(r.start_addr), data.size());
    // One flipped bit makes the second region fail, with a good one on either side.
    if (r.start_addr == 0x3000) r.crc32 ^= 1;
    host_.writed_data_list.push_back(r);
  }
  EXPECT_EQ(thrown_text([&] { run(line_of({"verify_fw"})); }), "FW CHECK FAIL");
  // The first region passed, the second failed and the third was never sent.
  ASSERT_EQ(state().ioctls.size(), 2u);
  Bytes request;
  // The request is four 32-bit words, lowest byte first, ending with address, length and CRC.
  for (std::uint32_t v : {0u, 0x3000u, 0x80u, host_.writed_data_list[1].crc32}) append_le32(request, v);
  EXPECT_EQ(state().ioctls[1].data, request);
  EXPECT_NE(log_text().find(fmt::format("Firmware check fail in 3000 with crc {:x}", host_.writed_data_list[1].crc32)),
            std::string::npos);
  // A failure keeps the list, so the same regions can be checked again.
  EXPECT_EQ(host_.writed_data_list.size(), 3u);

  host_.writed_data_list[1].crc32 ^= 1;
  EXPECT_TRUE(run(line_of({"verify_fw"})));
  // Two requests from the failed run plus three now: the repeat starts from the first region.
  EXPECT_EQ(state().ioctls.size(), 5u);
  EXPECT_TRUE(host_.writed_data_list.empty());
}

}  // namespace
}  // namespace vrdl

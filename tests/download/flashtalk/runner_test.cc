// The runner over the simulated device: whole scripts in both connect modes,
// result codes of the failure paths, progress reports, and the script format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flashtalk/script_text.h"
#include "runner_fixture.h"

namespace vrdl {
namespace {

using Tokens = std::vector<std::string>;
using Progress = std::vector<int>;

// std::get throws if a token is not held as text, so this also checks that the parser leaves
// numbers unconverted.
std::vector<Tokens> tokens_of(const VrdlCmdList& list) {
  std::vector<Tokens> out;
  for (const auto& line : list) {
    Tokens t;
    for (const auto& token : line) t.push_back(std::get<std::string>(token));
    out.push_back(t);
  }
  return out;
}

// Flash ID records: chip ID pattern, capacity in 512-byte sectors, filler.
Bytes id_record(Bytes pattern, std::uint32_t sectors, std::uint8_t filler) {
  // Order matters: the filler covers the whole record, the pattern goes over its start, and the
  // capacity is written last at bytes 4 to 7. A pattern longer than 4 bytes would be partly
  // overwritten.
  Bytes r(128, filler);
  std::copy(pattern.begin(), pattern.end(), r.begin());
  put_le32(r.data() + 4, sectors);
  return r;
}

// --- script format --------------------------------------------------------------

TEST(FlashtalkScript, SkipsCommentsAndBlanksAndCutsSettingsAtEquals) {
  // A line with an equals sign is cut at each such sign and nowhere else, so blanks around it stay
  // in the tokens, a==b gives an empty middle token, and a # after a value belongs to the value.
  // Setting names are lower-cased; command words keep their case.
  const std::string script =
      "// header\n\n  \n# note\n; old\nbaudrate=921600\nmwrite 0x20000 stub.bin\n"
      "BaudRate = 1000000\nSwrite 0x0 0 App.BIN\npayload=0x400 # big\na==b\n\t sinit \t\n";
  EXPECT_EQ(tokens_of(PreparseConfig(script)), (std::vector<Tokens>{{"baudrate", "921600"},
                                                                    {"mwrite", "0x20000", "stub.bin"},
                                                                    {"baudrate ", " 1000000"},
                                                                    {"Swrite", "0x0", "0", "App.BIN"},
                                                                    {"payload", "0x400 # big"},
                                                                    {"a", "", "b"},
                                                                    {"sinit"}}));
}

TEST(FlashtalkScript, ReadsANamedFileWithUniversalLineEnds) {
  testkit::TempDir dir;
  const auto script = dir / "demo.vrdl";
  // The three line ends all differ: CR LF, a lone CR, then LF. Read from a file, each one ends a
  // line.
  testkit::write_text(script, "sinit\r\nserase 0 0x1000 0\rdisconnect\n");
  const std::vector<Tokens> expected{{"sinit"}, {"serase", "0", "0x1000", "0"}, {"disconnect"}};
  EXPECT_EQ(tokens_of(PreparseConfig(script.string())), expected);
  // Text input: CR LF gives the same list; lone CRs do not end lines.
  EXPECT_EQ(tokens_of(PreparseConfig("sinit\r\nserase 0 0x1000 0\r\ndisconnect\r\n")), expected);
  // In text input the lone CR counts as a blank between words, giving one line of two tokens.
  EXPECT_EQ(tokens_of(PreparseConfig("sinit\rdisconnect")), (std::vector<Tokens>{{"sinit", "disconnect"}}));
  // A text that names no file is a one-line script.
  EXPECT_EQ(tokens_of(PreparseConfig((dir / "missing.vrdl").string())),
            (std::vector<Tokens>{{(dir / "missing.vrdl").string()}}));

  ScopedConsoleCapture capture;
  // A missing input is not an exception: it gives an empty list and a console message.
  EXPECT_TRUE(PreparseConfig(std::nullopt).empty());
  EXPECT_EQ(capture.text(), "There is NO input string!\n");
}

// A script held as text stays text, even when its one line names a file on
// the host: that file is never opened.
TEST(FlashtalkScript, TextReaderNeverOpensItsTextAsAFile) {
  testkit::TempDir dir;
  const auto other = dir / "other.vrdl";
  // The file really exists and holds an erase of the whole storage, so opening it by mistake would
  // give a different list.
  testkit::write_text(other, "serase 0 0xFFFFFFFF 0\n");
  EXPECT_EQ(tokens_of(PreparseScriptText(other.string())), (std::vector<Tokens>{{other.string()}}));
  EXPECT_EQ(tokens_of(PreparseScriptText("// x\nBaudRate=921600\r\n Swrite 0 0 App.BIN \n\n")),
            (std::vector<Tokens>{{"baudrate", "921600"}, {"Swrite", "0", "0", "App.BIN"}}));
  EXPECT_TRUE(PreparseScriptText("").empty());
}

// A byte order mark that an editor put before the first line is no part of
// its command, by every reader; the same bytes later in a line stay.
TEST(FlashtalkScript, ALeadingByteOrderMarkIsSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  testkit::TempDir dir;
  const auto script = dir / "bom.vrdl";
  testkit::write_text(script, bom + "sinit\r\nserase 0 0x1000 0\r\n");
  const std::vector<Tokens> expected{{"sinit"}, {"serase", "0", "0x1000", "0"}};
  EXPECT_EQ(tokens_of(PreparseConfig(script.string())), expected);
  EXPECT_EQ(tokens_of(PreparseConfig(bom + "sinit\nserase 0 0x1000 0\n")), expected);
  EXPECT_EQ(tokens_of(PreparseScriptText(bom + "sinit\nserase 0 0x1000 0\n")), expected);
  const std::vector<ScriptLine> lines = PreparseConfigLines(script.string());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].number, 1u);
  EXPECT_TRUE(Check_CMD_List(lines).empty());

  EXPECT_EQ(tokens_of(PreparseScriptText("sinit\n" + bom + "sinit\n")),
            (std::vector<Tokens>{{"sinit"}, {bom + "sinit"}}));
}

// --- whole runs ------------------------------------------------------------------

class FlashtalkFullScript : public RunnerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FlashtalkFullScript, FlashesTheImageAndEndsTheLink) {
  const bool connected = GetParam();
  // The image and the stub use different seeds, so one written in place of the other would be
  // noticed.
  const Bytes image = runner_pattern(150000);
  const Bytes stub = runner_pattern(3000, 2);
  // The simulated chip ID is 11 22 33 44. The first record does not match it; the second does
  // because its 0xFF byte stands for any value. Its 0x1000 sectors of 512 bytes make the capacity
  // of 2097152 checked below.
  Bytes table = id_record({0x01, 0x02, 0x03, 0x04}, 1, 0xA0);
  const Bytes match = id_record({0x11, 0xFF, 0x33, 0x44}, 0x1000, 0xB0);
  table.insert(table.end(), match.begin(), match.end());

  // The erase covers 0x30000 bytes, 196608, from 0x1000, which is more than the 150000-byte image.
  // That leaves erased bytes behind the image to check.
  const std::string script = "// demo\nsinit\nbaudrate=921600\nserase 0x1000 0x30000 0\nswrite 0x1000 0 " +
                             file("app.bin", image) + "\nverify_fw\nrenew_flash_id " + file("ids.bin", table) +
                             "\nvrdl_switch " + file("stub.bin", stub) +
                             " 0x20000 0x20010\nverify_fw\ndisconnect\n";
  ASSERT_EQ(run_script(script, connected), 0) << console_;

  EXPECT_EQ(sim_.device.partition(0).read(0x1000, image.size()), image);
  EXPECT_EQ(sim_.device.partition(0).read(0x1000 + image.size(), 16), Bytes(16, 0xFF));  // erased, unwritten
  EXPECT_EQ(sim_.device.memory().read(0x20000, stub.size()), stub);
  // The stub is loaded at 0x20000 but run at 0x20010, so mixing up the two addresses would show.
  EXPECT_EQ(state().switches, std::vector<std::uint32_t>{0x20010});
  // Just the matching 128-byte record is sent to the device, not the whole table.
  EXPECT_EQ(state().flash_id_record, match);
  EXPECT_EQ(host_.nor_capacity, 2097152);
  ASSERT_FALSE(state().finishes.empty());
  // A passed check empties the list of written data, which is why the second verify_fw has nothing
  // to do.
  EXPECT_TRUE(host_.writed_data_list.empty());
  // The stub is reached at 115200 and the link goes back to the script's rate.
  EXPECT_NE(std::find(rates_.begin(), rates_.end(), 115200), rates_.end());
  EXPECT_EQ(rates_.back(), 921600);
  EXPECT_EQ(sim_.link.baudrate(), 921600);

  // After an opening 0, the script's nine commands each report the share done before them, cut to
  // whole percent: 0, 100/9 = 11, 200/9 = 22, up to 800/9 = 88. The closing 100 comes at the end
  // of the run.
  EXPECT_EQ(progress_, (Progress{0, 0, 11, 22, 33, 44, 55, 66, 77, 88, 100}));
  EXPECT_EQ(hints_.front(), connected ? "DOWNLOAD START!" : "PLEASE REBOOT DEVICE");
  EXPECT_EQ(std::count(hints_.begin(), hints_.end(), "DOWNLOAD FINISH!"), 1);
  EXPECT_FALSE(host_.usp_connection);  // released
  EXPECT_NE(log_text().find("nothing was checked"), std::string::npos);  // the second verify_fw
}

// The parameter is the connected flag, so the same script runs with the device connecting and with
// the host connecting.
INSTANTIATE_TEST_SUITE_P(BothModes, FlashtalkFullScript, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "HostConnects" : "DeviceConnects"; });

// --- failure paths -----------------------------------------------------------------

TEST_F(FlashtalkRunner, FailingCommandsGiveTheirCodesAndStopTheList) {
  struct Case {
    std::string script;
    std::string failure;  // the text shown and looked up
    bool refuse_sinit = false;
  };
  // The shown text is not in every case a key of the error table; a setting without a value, for
  // instance, shows its own message.
  const std::vector<Case> cases = {
      {"version\nfrobnicate 1\nversion\n", "OPERATION FAIL"},
      {"sinit\nversion\n", "NO_FLASH_ATTATCHED", true},
      {"reboot\n", "setting reboot has no value"},
      {"mread 0x100 many\n", "command mread: wrong parameters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    hints_.clear();
    progress_.clear();
    // The cases share one host, so download mode is marked closed to make each run open it again.
    // The opening's two commands are part of the count checked below.
    host_.vrdl_open = 0;
    if (c.refuse_sinit) sim_.device.inject(vrdlsim::Fault::error_status(VRDL_INIT_STORAGE));
    const auto before = state().commands.size();
    // This follows the runner's rule: a text found in the table gives its own code, any other the
    // code of OPERATION FAIL.
    const int expected = default_error_table().contains(c.failure) ? code_of(c.failure) : code_of("OPERATION FAIL");
    EXPECT_EQ(run_script(c.script, true), expected);
    EXPECT_NE(expected, 0);
    EXPECT_EQ(hints_.back(), c.failure);
    EXPECT_EQ(std::count(hints_.begin(), hints_.end(), "DOWNLOAD FINISH!"), 0);
    // Progress ends at 100 on failure as well, so 100 alone does not mean success; the result code
    // does.
    EXPECT_EQ(progress_.back(), 100);
    EXPECT_FALSE(host_.usp_connection);
    // Nothing after the failing line reached the device.
    if (c.script.starts_with("version\nfrobnicate")) {
      EXPECT_EQ(state().commands.size() - before, 3u);  // bitmap, information, one version
    }
  }
}

TEST_F(FlashtalkRunner, FailingThirdOfFiveReportsProgressUpToIt) {
  EXPECT_EQ(run_script("version\nversion\nfrobnicate\nversion\nversion\n", true), code_of("OPERATION FAIL"));
  // With five lines each is worth 20 percent. The third reports 40 as it starts, then fails, and
  // the report jumps to 100 without passing 60 or 80.
  EXPECT_EQ(progress_, (Progress{0, 0, 20, 40, 100}));
}

TEST_F(FlashtalkRunner, VerifyAfterTheStorageWasAlteredFails) {
  const Bytes image = runner_pattern(5000);
  const std::string write = "swrite 0x2000 0 " + file("a.bin", image) + "\n";
  ASSERT_EQ(run_script(write, true), 0) << console_;
  Bytes altered = image;
  // One flipped bit in one of the 5000 bytes must be enough to fail the check.
  altered[4321] ^= 0x40;
  // Writing straight into the simulated partition goes around the host, which still holds what it
  // wrote in the first run.
  sim_.device.partition(0).write(0x2000, altered);
  // The second script has no swrite of its own: it checks the data remembered from the first run
  // on the same host.
  EXPECT_EQ(run_script("verify_fw\n", true), code_of("FW CHECK FAIL"));
  EXPECT_EQ(hints_.back(), "FW CHECK FAIL");
  EXPECT_NE(log_text().find("Firmware check fail in 2000 with crc "), std::string::npos);
  EXPECT_EQ(host_.writed_data_list.size(), 1u);  // kept for the next check
}

TEST_F(FlashtalkRunner, UnmatchedFlashIdTableIsRefusedWithoutAnUpdate) {
  // The pattern differs from the chip ID in its last byte alone, 0x45 against 0x44, and has no
  // 0xFF to match any value.
  const std::string table = file("ids.bin", id_record({0x11, 0x22, 0x33, 0x45}, 8, 0));
  EXPECT_EQ(run_script("renew_flash_id " + table + "\n", true), code_of("NO_FLASH_ID_MATCHED"));
  EXPECT_EQ(hints_.back(), "NO_FLASH_ID_MATCHED");
  // The table update is sent as an ioctl, so an empty list shows that the device's record was left
  // alone.
  EXPECT_TRUE(state().ioctls.empty());
}

TEST_F(FlashtalkRunner, EmptyListIsRefusedBeforeTheOperatorIsAsked) {
  // The run is in the mode where the device connects, which would otherwise begin by asking for a
  // reboot.
  EXPECT_EQ(run({}), code_of("OPERATION FAIL"));
  EXPECT_EQ(hints_, (std::vector<std::string>{"the command list is empty: nothing to download"}));
  EXPECT_EQ(progress_, (Progress{100}));
  EXPECT_TRUE(sim_.transport.writes().empty());
}

TEST_F(FlashtalkRunner, SilentDeviceGivesConnectTimeoutInFakeTime) {
  devsim::FakeTransport silent;
  silent.set_time_scale(0.0001);
  host_.interface_register(silent);
  // The fixture's own read hook is tied to the simulated device's transport, so it is replaced by
  // one over the silent transport. It must move the clock in the same way, or the connect time-out
  // would not pass in fake time.
  host_.read = [this, &silent](std::size_t n, double timeout) {
    Bytes got = silent.read(n, timeout);
    if (got.size() < n) clock_.advance(seconds(timeout));
    return got;
  };
  const auto start = clock_.now();
  EXPECT_EQ(run_script("version\n"), code_of("CONNECT TIMEOUT"));
  // The wait is measured on the fake clock; real time is scaled down to a small fraction of it.
  EXPECT_GT(std::chrono::duration<double>(clock_.now() - start).count(), 60.0);
  EXPECT_EQ(hints_, (std::vector<std::string>{"PLEASE REBOOT DEVICE"}));  // nothing from the runner
  EXPECT_EQ(progress_, (Progress{100}));
}

class FlashtalkNoDownloadMode : public RunnerTest {
 protected:
  FlashtalkNoDownloadMode() : RunnerTest({}, link_config()) {}
  // This is static because it is called to build the base class, before the derived object exists.
  static devsim::DeviceConfig link_config() {
    devsim::DeviceConfig c;
    // With no protocol on offer the link can still connect, but the request to open download mode
    // cannot succeed.
    c.protocols.clear();
    return c;
  }
};

TEST_F(FlashtalkNoDownloadMode, HostConnectThatCannotOpenDownloadModeIsAProtocolTimeout) {
  EXPECT_EQ(run_script("version\n", true), code_of("PROTOCOL TIMEOUT"));
  EXPECT_EQ(progress_, (Progress{100}));
  // The start text belongs to a run whose download mode is open, so it must not appear here.
  EXPECT_EQ(std::count(hints_.begin(), hints_.end(), "DOWNLOAD START!"), 0);
}

TEST_F(FlashtalkRunner, DeviceThatConnectsButNeverOpensDownloadModeIsAProtocolTimeout) {
  // The device's open command is lost on the way: the link comes up, but
  // download mode does not open within the 5 s.
  host_.uart_cmd_dict[UART_OPEN_PROTOCOL] = [](const std::optional<Bytes>&) { return false; };
  const auto start = clock_.now();
  EXPECT_EQ(run_script("version\n", false), code_of("PROTOCOL TIMEOUT"));
  // The lower bound proves that the host waited out the protocol time-out and did not fail at
  // once.
  EXPECT_GE(std::chrono::duration<double>(clock_.now() - start).count(), 5.0);
  EXPECT_EQ(hints_, (std::vector<std::string>{"PLEASE REBOOT DEVICE"}));
  EXPECT_EQ(progress_, (Progress{100}));
}

TEST_F(FlashtalkRunner, TableWithoutOperationFailLetsTheLookupFailureOut) {
  ScopedConsoleCapture capture;
  // The failure of frobnicate looks up OPERATION FAIL, which is also the fallback, so with neither
  // present the lookup itself throws.
  const ErrorTable partial{{"CONNECT TIMEOUT", 3}, {"PROTOCOL TIMEOUT", 4}};
  EXPECT_THROW(VRDLUpdate(host_, PreparseConfig("frobnicate\n"), partial, true), Error);
  // Progress is finished and the link released even when the runner leaves by an exception.
  EXPECT_EQ(progress_.back(), 100);
  EXPECT_FALSE(host_.usp_connection);
  // A table that maps a failure to 0 still gives no success.
  const ErrorTable zero{{"OPERATION FAIL", 0}, {"CONNECT TIMEOUT", 3}, {"PROTOCOL TIMEOUT", 4}};
  // The table's 0 is replaced by 1, because callers read 0 as success.
  EXPECT_EQ(VRDLUpdate(host_, PreparseConfig("frobnicate\n"), zero, true), 1);
}

// --- progress ------------------------------------------------------------------------

TEST_F(FlashtalkRunner, ProgressSequences) {
  EXPECT_EQ(run_script("version\n", true), 0);
  EXPECT_EQ(progress_, (Progress{0, 0, 100}));
  // The run helper does not empty progress_, so each sequence needs a fresh start.
  progress_.clear();
  EXPECT_EQ(run_script("version\nversion\nversion\n", true), 0);
  EXPECT_EQ(progress_, (Progress{0, 0, 33, 66, 100}));

  // More than 100 lines: the share still moves, whole percent of the lines done.
  progress_.clear();
  std::string many;
  // Settings count as lines for the progress share just as commands do.
  for (int i = 0; i < 250; ++i) many += "payload=1024\n";
  EXPECT_EQ(run_script(many, true), 0);
  // One opening 0, one report for each of the 250 lines and the closing 100 make 252.
  ASSERT_EQ(progress_.size(), 252u);
  EXPECT_EQ(progress_[0], 0);
  for (std::size_t k = 1; k <= 250; ++k) EXPECT_EQ(progress_[k], static_cast<int>((k - 1) * 100 / 250));
  EXPECT_EQ(progress_[250], 99);
  EXPECT_EQ(progress_.back(), 100);
}

}  // namespace
}  // namespace vrdl

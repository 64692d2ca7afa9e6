// Download scripts end to end over a pseudo-terminal against vrdl-devsim:
// storage init, erase, a stub switch with reconnect, baud changes, flash ID
// renewal, write, verify and disconnect, in both connect modes and for both
// link protocol versions (the stub starts by switch at 1.21, by call at
// 1.20); the device's storage, dumped on its exit, must hold the image byte
// for byte. Then the vrdl program's exit status for a success and for each
// failure a script can meet, and the soak subcommands.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "core/console.h"
#include "devsim/process.h"
#include "flashtalk/vrdl_update.h"
#include "host/default_errors.h"
#include "logger/logger.h"
#include "portdeck/serial_com.h"
#include "testkit/bytes.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"

extern char** environ;

namespace vrdl {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kImageSize = 200000;
constexpr std::size_t kStorageSize = 4u << 20;  // the simulated device's partition 0
constexpr std::size_t kEraseLength = 0x40000;

using vrdl::testkit::pattern;

// A flash ID table: a record for another chip, then one for the simulated
// device's chip 11 22 33 44 (4096 sectors), then a stray partial record.
Bytes flash_id_table(bool with_match) {
  Bytes t;
  auto record = [&](std::initializer_list<std::uint8_t> id, std::uint32_t sectors) {
    Bytes r(128, 0x5A);
    std::copy(id.begin(), id.end(), r.begin());
    put_le32(&r[4], sectors);
    t.insert(t.end(), r.begin(), r.end());
  };
  record({0x99, 0x22, 0x33, 0x44}, 2048);
  if (with_match) record({0x11, 0xFF, 0x33, 0x44}, 4096);
  t.resize(t.size() + 44, 0x11);
  return t;
}

// The files a script names, in a fresh folder.
struct Workspace {
  Workspace() {
    testkit::write_bytes(dir / "image.bin", image);
    testkit::write_bytes(dir / "patch.bin", pattern(64, 9));
    testkit::write_bytes(dir / "stub.bin", pattern(4096, 3));
    testkit::write_bytes(dir / "flashid.bin", flash_id_table(true));
    testkit::write_bytes(dir / "otherid.bin", flash_id_table(false));
  }
  std::string file(const std::string& name) const { return (dir / name).string(); }
  std::string dump() const { return file("storage.bin"); }

  // The full script: every kind of step the issue names.
  std::string full_script() const {
    return fmt::format(
        "// a whole download\n"
        "sinit\n"
        "serase 0 0x{:x} 0\n"
        "baudrate=921600\n"
        "vrdl_switch {} 0x20000 0x20000\n"
        "renew_flash_id {}\n"
        "payload = 4096\n"
        "swrite 0 0 {}\n"
        "verify_fw\n"
        "disconnect\n",
        kEraseLength, file("stub.bin"), file("flashid.bin"), file("image.bin"));
  }

  // The device's storage holds the image, and the rest of what was erased
  // and never written reads 0xFF.
  ::testing::AssertionResult storage_holds_image() const {
    const Bytes got = testkit::read_bytes(dump());
    if (got.size() != kStorageSize)
      return ::testing::AssertionFailure() << "dump of " << got.size() << " bytes";
    if (!std::equal(image.begin(), image.end(), got.begin()))
      return ::testing::AssertionFailure() << "image differs";
    for (std::size_t i = image.size(); i < kStorageSize; ++i)
      if (got[i] != 0xFF) return ::testing::AssertionFailure() << "byte " << i << " is " << int(got[i]);
    return ::testing::AssertionSuccess();
  }

  testkit::TempDir dir;
  Bytes image = pattern(kImageSize, 1);
};

std::vector<std::string> device_args(const Workspace& w, const std::string& version) {
  return {"--protocol-version", version, "--dump", w.dump(), "--exit-after-disconnect", "--trace"};
}

struct Outcome {
  int status = -1;
  std::string out;
};

// Runs the vrdl program (`program`, else the build's) with `args` in the
// folder `cwd` (else the test's own), its standard output (and error) into
// a file; kills it after `timeout` seconds.
Outcome run_vrdl(const std::vector<std::string>& args, const fs::path& out_file, double timeout = 60,
                 const fs::path& program = {}, const fs::path& cwd = {}) {
  const testkit::RunResult r = testkit::run_program(
      program.empty() ? std::string(VRDL_BIN_DIR) + "/vrdl" : program.string(), args, cwd, timeout, true);
  testkit::write_text(out_file, r.out);
  return {r.status, r.out};
}

TEST(DownloadE2E, DeviceInitiatedThroughTheVrdlProgram) {
  for (const char* version : {"1.21", "1.20"}) {
    SCOPED_TRACE(version);
    Workspace w;
    testkit::write_text(w.dir / "full.vrdl", w.full_script());
    devsim::DevsimProcess device(device_args(w, version));
    const Outcome r =
        run_vrdl({"download", w.file("full.vrdl"), "--port", device.path(), "--log", w.file("run.log")},
                 w.dir / "out.txt");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("PLEASE REBOOT DEVICE\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string(version) == "1.20" ? "Run to function: 0x00020000"
                                                        : "Switch to function: 0x00020000"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("DOWNLOAD FINISH!\n"), std::string::npos) << r.out;
    // Not a terminal: plain progress lines, ending at 100.
    EXPECT_NE(r.out.find("progress: 0%\nInit Storage"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("DOWNLOAD FINISH!\nprogress: 100%\n"), std::string::npos) << r.out;
    // The log records how the run went, as the console shows it.
    const std::string logged = testkit::read_text(w.dir / "run.log");
    EXPECT_NE(logged.find(") Init Storage 0.\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find(") DOWNLOAD FINISH!\n"), std::string::npos) << logged;
    // The device ends once the host finished the session, writing its storage.
    ASSERT_EQ(device.wait(10), std::optional<int>(0));
    EXPECT_TRUE(w.storage_holds_image());
  }
}

TEST(DownloadE2E, HostInitiatedOnASessionOfItsOwn) {
  for (const char* version : {"1.21", "1.20"}) {
    SCOPED_TRACE(version);
    Workspace w;
    devsim::DevsimProcess device(device_args(w, version));
    Logger log(w.file("run.log"), CRITICAL + 10, DEBUG);
    SerialCom com(ComPort(device.path()), log);
    ASSERT_TRUE(com.open_port().ok);
    com.start();
    std::vector<int> progress;
    int code = -1;
    {
      ScopedConsoleCapture console;
      Flashtalk vrdl(log);
      vrdl.interface_register(com);
      vrdl.load_math_lib(VRDL_BIN_DIR);
      vrdl.progress_hint = [&](int p) { progress.push_back(p); };
      const VrdlCmdList list = PreparseConfig(w.full_script());
      ASSERT_EQ(list.size(), 9u);
      code = VRDLUpdate(vrdl, list, default_error_table(), true);
      EXPECT_NE(console.text().find("I/O control FW_CHECK SUCSSESS."), std::string::npos) << console.text();
      // The matched record set the storage capacity: 4096 sectors.
      EXPECT_EQ(vrdl.nor_capacity, 4096 * 512);
      EXPECT_TRUE(vrdl.writed_data_list.empty());  // checked and cleared
    }
    com.exit();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(progress, (std::vector<int>{0, 0, 11, 22, 33, 44, 55, 66, 77, 88, 100}));
    ASSERT_EQ(device.wait(10), std::optional<int>(0));
    EXPECT_TRUE(w.storage_holds_image());
  }
}

TEST(DownloadE2E, VrdlExitStatusIsTheResultCode) {
  Workspace w;
  const std::string image = w.file("image.bin");
  struct Case {
    const char* what;
    std::string script;
    int code;
    const char* shown;  // a text the run must show
  };
  const std::vector<Case> cases = {
      {"success", fmt::format("sinit\nswrite 0 0 {}\nverify_fw\ndisconnect\n", image), 0, "DOWNLOAD FINISH!"},
      // The second write alters what the first left: the device's check of
      // the first region fails.
      {"verify fails",
       fmt::format("swrite 0 0 {}\nswrite 0x100 0 {}\nverify_fw\n", image, w.file("patch.bin")), 12,
       "FW CHECK FAIL"},
      {"no flash id matches", fmt::format("sinit\nrenew_flash_id {}\n", w.file("otherid.bin")), 13,
       "NO_FLASH_ID_MATCHED"},
      {"a command fails", fmt::format("swrite 0 7 {}\n", image), 2, "OPERATION FAIL"},
      {"a missing parameter", "serase 0\n", 2, "wrong # args"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::write_text(w.dir / "case.vrdl", c.script);
    devsim::DevsimProcess device({});
    const Outcome r = run_vrdl({"download", w.file("case.vrdl"), "--port", device.path()}, w.dir / "out.txt");
    EXPECT_EQ(r.status, c.code) << r.out;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
  }

  // Refused before any port is opened.
  const Outcome missing =
      run_vrdl({"download", w.file("none.vrdl"), "--port", "/dev/null"}, w.dir / "out.txt");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("none.vrdl does not exist"), std::string::npos) << missing.out;
  testkit::write_text(w.dir / "empty.vrdl", "# only a comment\n");
  devsim::DevsimProcess device({});
  const Outcome empty =
      run_vrdl({"download", w.file("empty.vrdl"), "--port", device.path()}, w.dir / "out.txt");
  EXPECT_EQ(empty.status, 2) << empty.out;
  EXPECT_EQ(empty.out.find("PLEASE REBOOT DEVICE"), std::string::npos) << empty.out;
}

// Under a file-size limit (set in the child before vrdl starts) a dump that
// cannot be written whole fails its command with the system's reason: the
// run ends with its closing line and the command's code, the old dump stays
// as it was and no part of the new one is left.
TEST(DownloadE2E, AFileSizeLimitFailsTheDumpAndEndsTheRunWithItsLine) {
  Workspace w;
  testkit::write_text(w.dir / "dump.bin", "an earlier dump");
  testkit::write_text(w.dir / "read.vrdl", "sinit\nsread 0 0x100000 0 dump.bin\ndisconnect\n");
  const auto before = testkit::names_in(w.dir.path());
  devsim::DevsimProcess device({});
  testkit::ProcessOptions options;
  options.cwd = w.dir.path();
  options.out_file = w.dir / "out.txt";
  options.file_size_limit = 64 << 10;
  testkit::Process p({std::string(VRDL_BIN_DIR) + "/vrdl", "download", "read.vrdl", "--port", device.path()},
                     options);
  const int status = p.finish(300);
  const std::string text = testkit::read_text(options.out_file);
  ASSERT_LT(status, testkit::kKilledBy) << "ended by signal " << status - testkit::kKilledBy << "\n" << text;
  EXPECT_EQ(status, 2) << text;
  EXPECT_NE(
      text.find(std::string("dump.bin: write failed after 65536 of 1048576 bytes: ") + std::strerror(EFBIG)),
      std::string::npos)
      << text;
  // The closing line is the last one, with the code.
  EXPECT_NE(text.find("download FAILED: "), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - std::string("(code 2)\n").size()), "(code 2)\n") << text;
  EXPECT_EQ(testkit::read_text(w.dir / "dump.bin"), "an earlier dump");
  auto after = testkit::names_in(w.dir.path());
  after.erase("out.txt");
  EXPECT_EQ(after, before);
}

// A script that cannot run to its end is refused whole before a port is
// opened: the erase on its first line must not happen when a later line
// names a missing file.
TEST(DownloadE2E, ScriptWithFaultsIsRefusedBeforeAnyPortOpens) {
  Workspace w;
  testkit::write_text(w.dir / "bad.vrdl",
                      "serase 0x0 0x1000 0\n"
                      "// then the image\n"
                      "swrite 0x0 0 nofile.bin\n"
                      "mread 0x100\n"
                      "flash\n"
                      "serase 0xFFFFF000 0x2000 0\n"
                      "baudrate=fast\n");
  // A port that does not exist: had the host tried it, the run would end
  // with code 6 and the port's reason.
  const std::string port = w.file("nonexist");
  const Outcome r = run_vrdl({"download", w.file("bad.vrdl"), "--port", port}, w.dir / "out.txt");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_EQ(
      r.out,
      "line 3: File nofile.bin NOT exist!\n"
      "line 4: mread: some para is lost! (wrong # args: should be \"mread start_addr length [save_file]\")\n"
      "line 5: unknown command flash\n"
      "line 6: VRDL command se: data_address 0xFFFFF000 with data_length 8192 ends beyond the 32-bit address "
      "space\n"
      "line 7: baudrate: invalid integer: 'fast'\n"
      "the device was not touched\n"
      "download FAILED: OPERATION FAIL (code 2)\n");

  // Against a device: the operator is never asked to reset it.
  devsim::DevsimProcess device({});
  const Outcome again =
      run_vrdl({"download", w.file("bad.vrdl"), "--port", device.path()}, w.dir / "out.txt");
  EXPECT_EQ(again.status, 2) << again.out;
  EXPECT_EQ(again.out.find("PLEASE REBOOT DEVICE"), std::string::npos) << again.out;
}

TEST(DownloadE2E, AFailedRunEndsWithItsResultAndIsNotShownComplete) {
  Workspace w;
  struct Case {
    const char* what;
    std::string script;
    std::string port;  // empty: a simulated device
    int code;
    std::string last;
    std::vector<std::string> device_args = {};
  };
  const std::string missing = w.file("nonexist");
  const std::vector<Case> cases = {
      {"a command fails", fmt::format("sinit\nswrite 0 7 {}\n", w.file("image.bin")), "", 2,
       "download FAILED: OPERATION FAIL (code 2)"},
      {"verify fails",
       fmt::format("swrite 0 0 {}\nswrite 0x100 0 {}\nverify_fw\n", w.file("image.bin"), w.file("patch.bin")),
       "", 12, "download FAILED: FW CHECK FAIL (code 12)"},
      {"the port does not exist", "sinit\n", missing, 6,
       "download FAILED: COM PORT OCCUPIED: Cannot open serial port " + missing +
           ": No such file or directory (code 6)"},
      // The device is away for 30 s after its reboot: the line, not the
      // board, fails the storage initialisation, and the line says which.
      {"the line is down at sinit", "reboot=3000\nsinit\n", "", 4,
       "download FAILED: PROTOCOL TIMEOUT: sinit failed on the link: download mode is not open: the command "
       "feature read: the link is not connected: the command was not delivered: the device did not acknowledge "
       "it (code 4)",
       {"--time-scale", "10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::write_text(w.dir / "case.vrdl", c.script);
    std::optional<devsim::DevsimProcess> device;
    if (c.port.empty()) device.emplace(c.device_args);
    const Outcome r =
        run_vrdl({"download", w.file("case.vrdl"), "--port", c.port.empty() ? device->path() : c.port},
                 w.dir / "out.txt");
    EXPECT_EQ(r.status, c.code) << r.out;
    ASSERT_GE(r.out.size(), c.last.size() + 1) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.last.size() - 1), c.last + "\n") << r.out;
    EXPECT_EQ(r.out.find("progress: 100%"), std::string::npos) << r.out;
  }
}

TEST(DownloadE2E, APortThatCannotOpenIsShownWithItsReason) {
  Workspace w;
  testkit::write_text(w.dir / "ok.vrdl", "sinit\n");
  const std::string port = w.file("nonexist");
  const Outcome r = run_vrdl({"download", w.file("ok.vrdl"), "--port", port}, w.dir / "out.txt");
  EXPECT_EQ(r.status, 6) << r.out;
  const std::string occupied = "COM port " + port + " has been occupied.\n";
  const auto at = r.out.find(occupied);
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string next =
      r.out.substr(at + occupied.size(), r.out.find('\n', at + occupied.size()) - at - occupied.size());
  EXPECT_NE(next.find("No such file or directory"), std::string::npos) << r.out;
}

// The soak subcommands against the simulated device: a few link cycles, and
// the session soak leaving every read-back equal to its source block.
TEST(SoakE2E, BothSoakTestsRunThroughTheVrdlProgram) {
  testkit::TempDir dir;
  {
    devsim::DevsimProcess device({"--time-scale", "0.01"});
    const Outcome r = run_vrdl({"soak", "link", "--port", device.path(), "--cycles", "2"}, dir / "link.txt");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Test start:"), std::string::npos) << r.out;
  }
  devsim::DevsimProcess device({});
  const Outcome r = run_vrdl({"soak", "session", "--port", device.path(), "--address", "0x20001000",
                              "--output", dir.path().string(), "--log", (dir / "session.log").string()},
                             dir / "session.txt");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("start: 0x20001000"), std::string::npos) << r.out;
  const Bytes source = testkit::read_bytes(dir / "data0" / "data_source.bin");
  ASSERT_EQ(source.size(), kSoakBlockSize);
  for (int i : {0, 57, 99})
    EXPECT_EQ(testkit::read_bytes(dir / "data0" / (std::to_string(i) + ".bin")), source) << i;
  EXPECT_FALSE(fs::exists(dir / "data0" / "100.bin"));
}

// The USB access library of download and soak is the one beside the vrdl
// that runs: one in the folder the operator runs it from is never loaded.
// A copy of vrdl stands beside the library's simulation build, and the
// current folder holds a file of the library's name that no loader takes.
TEST(UsbE2E, TheUsbAccessLibraryIsTheOneBesideTheProgram) {
  Workspace w;
  const fs::path tools = w.dir / "tools";
  const fs::path elsewhere = w.dir / "elsewhere";
  fs::create_directories(tools);
  fs::create_directories(elsewhere);
  fs::copy_file(std::string(VRDL_BIN_DIR) + "/vrdl", tools / "vrdl");
  fs::create_symlink(std::string(VRDL_BIN_DIR) + "/libnumassist.so", tools / "libnumassist.so");
  fs::create_symlink(std::string(VRDL_BIN_DIR) + "/libPortbridge-sim.so", tools / "libPortbridge.so");
  testkit::write_text(elsewhere / "libPortbridge.so", "someone's library\n");
  testkit::write_text(w.dir / "usb.vrdl",
                      fmt::format("sinit\nswrite 0 0 {}\nverify_fw\ndisconnect\n", w.file("image.bin")));
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"download", {"download", w.file("usb.vrdl"), "--port", "USB0"}},
      {"soak session",
       {"soak", "session", "--port", "USB0", "--address", "0x20001000", "--output", w.dir.path().string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(w.dump());
    devsim::DevsimProcess device(
        {"--socket", w.file("usb.sock"), "--dump", w.dump(), "--exit-after-disconnect"});
    ::setenv("VRDL_PORTBRIDGE_SIM", device.path().c_str(), 1);
    const Outcome r = run_vrdl(c.args, w.dir / "out.txt", 60, tools / "vrdl", elsewhere);
    ::unsetenv("VRDL_PORTBRIDGE_SIM");
    EXPECT_EQ(r.status, 0) << r.out;
    if (c.args[0] == "download") {
      ASSERT_EQ(device.wait(10), std::optional<int>(0));
      EXPECT_TRUE(w.storage_holds_image());
    } else {
      device.terminate();
      EXPECT_TRUE(fs::exists(w.dir / "data0" / "data_source.bin"));
    }
  }
}

}  // namespace
}  // namespace vrdl

// The upgrade road in process, from the prepared package to the simulated
// device: the connected flag the runner gets, product and upgrade mode, the
// failures and their codes, the version check, the SPP UUID, the close, and
// the QMX loader preparation.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Upgrade/upgrade_entry.h"
#include "core/error.h"
#include "host/default_errors.h"
#include "road_fixture.h"
#include "testkit/thrown.h"

namespace vrdl::upgradetest {
namespace {

// Each swrite line's data equals the device's storage at its start.
void expect_swrites_on_device(const VrdlCmdList& list, vrdlsim::DownloadDevice& device) {
  // The count guards against an empty pass: a list without any swrite line has no mismatch either,
  // and would otherwise look like a full success.
  int checked = 0;
  const auto mismatch = swrite_mismatch(list, device, &checked);
  EXPECT_FALSE(mismatch) << mismatch.value_or("");
  EXPECT_GT(checked, 0);
}

// An object that has let go of its package buffer is taken as closed. The tests ask this after
// failed runs as well as successful ones.
bool closed(const Production& p) { return !p.buffer.has_value(); }

// The flag itself is not visible from outside, so each case reads it from the device's trace: a
// session told it is connected starts with the host's own connect, and one told it is not waits
// for the device's connect magic.
TEST_F(RoadTest, ConnectedFlagReachingTheRunner) {
  struct Case {
    const char* what;
    RoadDevice::Kind kind;
    bool usb_switch;
    bool boot_upgrade;
    bool caller;
    const char* first_connect;  // who started the connection
    const char* connect_type = "";  // a host's own transport kind
  };
  const std::vector<Case> cases = {
      {"serial, no boot upgrade: connected", RoadDevice::kSerial, true, false, false, "host connect"},
      {"serial, boot upgrade: the caller's false", RoadDevice::kSerial, true, true, false, "connect magic"},
      {"serial, boot upgrade: the caller's true", RoadDevice::kSerial, true, true, true, "host connect"},
      {"USB switched: not connected despite no boot upgrade", RoadDevice::kUsb, true, false, true, "connect magic"},
      {"USB without the switch setting: connected", RoadDevice::kUsbOpen, false, false, false, "host connect"},
      {"a host's Bluetooth transport is never switched", RoadDevice::kSerial, true, false, false, "host connect",
       "BLUETOOTH"},
  };
  const fs::path pkg = package(testpkg::kProductScript);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RoadDevice dev(c.kind, clock_, RoadDevice::package_chip());
    // An empty string means the case leaves the transport's own kind alone.
    if (*c.connect_type) dev.transport.set_connect_type(c.connect_type);
    auto p = loaded(pkg);
    ASSERT_EQ(p->Preprocess(dev.transport), 0);
    // Both settings are written after Preprocess, so each case fixes its inputs whatever the
    // preparation left in them. With boot upgrade off the caller's argument has no effect: the
    // first case passes false and still expects a connected session.
    p->usb_vrdl_protocol_switch = c.usb_switch;
    p->boot_upgrade_support = c.boot_upgrade;
    EXPECT_EQ(p->Upgrade_Firmware(c.caller), 0);
    EXPECT_EQ(dev.first_connect(), c.first_connect);
    // There is a gate for kUsb alone, so the null check makes the other two kinds count as not
    // switched.
    const bool usb_switched = dev.gate && dev.gate->switched();
    EXPECT_EQ(usb_switched, c.kind == RoadDevice::kUsb);
    if (usb_switched) {
      EXPECT_EQ(dev.gate->stub(), testpkg::pattern(900, 12));  // the package's USB stub
      // The script's own stub switch was skipped by the session.
      EXPECT_TRUE(dev.device.state().calls.empty() && dev.device.state().switches.empty());
      // UsbSwitchFailuresNameTheStubTableOrTheSwitch expects this flag to stay true, so it tells a
      // completed switch from one that was merely tried.
      EXPECT_FALSE(p->vrdl_switch_support);
    }
  }
}

// Both cases use the same serial link and differ in sdk_reliable alone, which shows that this
// answer, and not the kind of link, picks the script section, the write size and whether the UUID
// is sent.
TEST_F(RoadTest, ModeFollowsTheTransport) {
  struct Case {
    bool sdk_reliable;
    const char* key;
    bool product_mode;
    bool chunked;  // product mode: chunks of the device's 8 KiB buffer; upgrade mode: 1792 bytes
    bool uuid_sent;
  };
  for (const Case& c : {Case{false, "PRODUCT_CONFIG", true, false, false},
                        Case{true, "UPGRADE_CONFIG", false, true, true}}) {
    SCOPED_TRACE(c.key);
    RoadDevice dev(RoadDevice::kSerial, clock_, RoadDevice::package_chip());
    // This has to come before Preprocess, which settles the key and the mode checked right after
    // it.
    dev.transport.set_sdk_reliable(c.sdk_reliable);
    auto p = loaded(package(testpkg::kProductScript));
    ASSERT_EQ(p->Preprocess(dev.transport), 0);
    EXPECT_EQ(p->upgrade_ini_key, c.key);
    EXPECT_EQ(p->product_mode, c.product_mode);
    // The list is copied before the run, so the comparison with the storage does not depend on
    // what the closed object still holds.
    const VrdlCmdList list = p->vrdl_cmd_list;
    EXPECT_EQ(p->Upgrade_Firmware(), 0);
    EXPECT_EQ(p->vrdl->product_mode, c.product_mode);
    const auto sizes = dev.storage_write_sizes();
    ASSERT_FALSE(sizes.empty());
    // The largest write tells the modes apart. An image of 3434 bytes fits one write under the
    // 8192-byte buffer, but needs at least two when no write may exceed 1792 bytes.
    const std::size_t largest = *std::max_element(sizes.begin(), sizes.end());
    if (c.chunked) {
      EXPECT_EQ(largest, 1792u);
    } else {
      EXPECT_GT(largest, 1792u);  // the system image (3434 bytes) in one write
    }
    expect_swrites_on_device(list, dev.device);
    bool uuid = false;
    // Other ioctl calls may be recorded as well and are passed over; one modify_uuid is enough to
    // set the flag, and each one found must carry the package's UUID.
    for (const auto& call : dev.transport.ioctls()) {
      if (call.cmd != "modify_uuid") continue;
      uuid = true;
      EXPECT_EQ(call.para, (IoctlArgs{IoctlValue(std::string("SPP")), IoctlValue(std::string(testpkg::kSppUuid))}));
    }
    EXPECT_EQ(uuid, c.uuid_sent);
    EXPECT_EQ(dev.transport.connect_calls(), 1);
    EXPECT_TRUE(closed(*p));
  }
}

TEST_F(RoadTest, UpgradeModeWithoutUuidSendsNone) {
  // An absent UUID and one that is present but empty are different states of the optional, and
  // both must keep the ioctl from being sent.
  for (const std::optional<Bytes>& uuid : {std::optional<Bytes>{}, std::optional<Bytes>{Bytes{}}}) {
    RoadDevice dev(RoadDevice::kSerial, clock_, RoadDevice::package_chip());
    dev.transport.set_sdk_reliable(true);
    auto p = loaded(package(testpkg::kProductScript));
    ASSERT_EQ(p->Preprocess(dev.transport), 0);
    // Preprocess has already run, so this replaces whatever UUID the package supplied.
    p->spp_uuid = uuid;
    EXPECT_EQ(p->Upgrade_Firmware(), 0);
    for (const auto& call : dev.transport.ioctls()) EXPECT_NE(call.cmd, "modify_uuid");
  }
}

// Preparation succeeds in every case, so the code checked comes from the run itself. The device
// callback acts before Preprocess and the setup callback after it, where the preparation can no
// longer overwrite the change.
TEST_F(RoadTest, FailuresGiveTheirMessageAndCode) {
  struct Case {
    const char* what;
    std::function<void(RoadDevice&)> device;
    std::function<void(Production&)> setup;  // after Preprocess
    const char* error;  // the MSG_ERROR text; empty: none
    int code;
    bool device_touched;
  };
  const std::vector<Case> cases = {
      {"upgrade mode without OTA support", [](RoadDevice& d) { d.transport.set_sdk_reliable(true); },
       [](Production& p) { p.ota_support = false; }, "[2]: FW upgrade fail: NOT support OTA", 15, false},
      {"the transport does not connect: only the code tells",
       [](RoadDevice& d) { d.transport.set_connect_result(false); }, {}, "", 5, false},
      {"the device is another chip", [](RoadDevice&) {}, [](Production& p) { p.rely_ic_type = 0x1234; }, "", 10,
       true},
      {"the device has another ROM version", [](RoadDevice&) {}, [](Production& p) { p.rely_rom_version = 'C'; }, "",
       10, true},
      {"the math library is missing", [](RoadDevice&) {},
       [this](Production& p) { p.lib_script = (dir_ / "nolib" / "libTomewell.so").string(); },
       "[2]: FW upgrade fail: DLL OPEN FALID", 19, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared ahead of the device and the object, the sink is destroyed after them and also takes
    // what they send while going away. A new one for each case keeps the error count to that case.
    LibrarySink sink;
    RoadDevice dev(RoadDevice::kSerial, clock_, RoadDevice::package_chip());
    c.device(dev);
    // Device index 2 is what the expected texts show as their [2] prefix.
    auto p = loaded(package(testpkg::kProductScript), 2);
    ASSERT_EQ(p->Preprocess(dev.transport), 0);
    // loaded() has already run InitMaker with the real library, so in the last case the changed
    // path takes effect during the upgrade and not while the object is set up.
    if (c.setup) c.setup(*p);
    EXPECT_EQ(p->Upgrade_Firmware(), c.code);
    const auto errors = sink.texts_at(MSG_ERROR);
    // With an empty expected text the returned code is the sole report, and the sink must hold no
    // error message at all.
    if (*c.error) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0], c.error);
      // Shown last: the status line had stopped before.
      EXPECT_EQ(sink.seen().back().text, c.error);
    } else {
      EXPECT_TRUE(errors.empty());
    }
    // The two chip cases must reach the device, because its chip type and ROM version have to be
    // asked for before they can be compared.
    EXPECT_EQ(dev.commands() > 0, c.device_touched);
    if (!c.device_touched) {
      // This is stricter than counting commands: not even a byte of the connection handshake may
      // have gone out.
      EXPECT_TRUE(dev.transport.writes().empty());
    }
    EXPECT_TRUE(closed(*p));
  }
}

// A product script that would stop at its fourth line would have erased
// and written the storage by then: every line is checked first, and a
// refused script leaves the device untouched.
TEST_F(RoadTest, AScriptWithFaultsIsRefusedBeforeTheDeviceIsTouched) {
  LibrarySink sink;
  RoadDevice dev(RoadDevice::kSerial, clock_, RoadDevice::package_chip());
  auto p = loaded(package("sinit\n"
                          "swrite 0x4000 0 param.bin\n"
                          "serase 0x5000 0x20000 0\n"
                          "swirte 0x5000 0 app.bin\n"
                          "// the image, 4 GiB too high\n"
                          "swrite 0x100004000 0 app.bin\n"
                          "mwrite -4096 stub_uart.bin\n"
                          "swrite 0x9000 0 nothere.bin\n"
                          "sinit first\n"
                          "disconnect\n"));
  const testkit::Thrown t = testkit::thrown_by([&] { p->Preprocess(dev.transport); });
  EXPECT_EQ(t.text, "OPERATION FAIL");
  EXPECT_EQ(p->error_info.failure_code(t.text), 2);
  EXPECT_TRUE(p->vrdl_cmd_list.empty());
  EXPECT_EQ(sink.texts_at(MSG_ERROR),
            (std::vector<std::string>{
                "line 4: unknown command swirte",
                "line 6: swrite: start_addr 4294983680 is out of range (0 to 4294967295)",
                "line 7: mwrite: start_addr -4096 is out of range (0 to 4294967295)",
                "line 8: File nothere.bin NOT exist!",
                "line 9: sinit: invalid integer: 'first' (wrong # args: should be \"sinit [int_para]\")",
                "the device was not touched",
            }));
  EXPECT_EQ(dev.commands(), 0u);
  EXPECT_TRUE(dev.transport.writes().empty());
}

TEST_F(RoadTest, VersionMismatchIsLoggedAtErrorLevel) {
  RoadDevice dev(RoadDevice::kSerial, clock_, RoadDevice::package_chip());
  auto p = loaded(package(testpkg::kProductScript));
  ASSERT_EQ(p->Preprocess(dev.transport), 0);
  p->rely_rom_version = 'Z';
  EXPECT_EQ(p->Upgrade_Firmware(), 10);
  const std::string log = log_text();
  EXPECT_NE(log.find("FW INCOMPATIBLE"), std::string::npos);
  // One warning record names both sides: the chip and ROM the device
  // reported and those the package asks for.
  const auto at = log.find("wrong device:");
  ASSERT_NE(at, std::string::npos) << log;
  const auto begin = log.rfind('\n', at) + 1;  // npos + 1 is 0: the first line
  const std::string record = log.substr(begin, log.find('\n', at) - begin);
  ASSERT_EQ(p->rely_ic_type, 0x4410);  // the test package's chip, as the device reports it
  EXPECT_NE(record.find("it reports chip type 17424 (0x4410), ROM version B (66)"), std::string::npos) << record;
  EXPECT_NE(record.find("package asks for chip type 17424 (0x4410), ROM version Z (90)"), std::string::npos)
      << record;
  EXPECT_EQ(log.find("wrong device:", at + 1), std::string::npos) << "one record only";
  // The storage was never written.
  EXPECT_TRUE(dev.storage_write_sizes().empty());
}

// The check applies when both the chip type and the ROM version are asked for. With just one of
// them set, even a device of type 0x9999 and version 7 passes; with both set, a difference in
// either is refused.
TEST_F(RoadTest, AffirmPatchVersion) {
  struct Case {
    const char* what;
    std::optional<long long> ic, rom;
    long long device_ic, device_rom;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"no chip asked: any device", std::nullopt, std::nullopt, 0x9999, 7, true},
      {"only the type asked: any device", 0x4410, std::nullopt, 0x9999, 7, true},
      {"only the version asked: any device", std::nullopt, 'B', 0x9999, 7, true},
      {"both match", 0x4410, 'B', 0x4410, 'B', true},
      {"type differs", 0x4410, 'B', 0x4411, 'B', false},
      {"version differs", 0x4410, 'B', 0x4410, 'C', false},
  };
  // No package is built under this name: the check works from the two rely fields and the
  // arguments, so nothing has to be parsed.
  Production p((dir_ / "none.pkg").string(), 0, *log_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    p.rely_ic_type = c.ic;
    p.rely_rom_version = c.rom;
    if (c.passes) {
      EXPECT_TRUE(p.AffirmPatchVersion(c.device_ic, c.device_rom));
    } else {
      // A try block is used in place of EXPECT_THROW so that the error's text can be compared too.
      try {
        p.AffirmPatchVersion(c.device_ic, c.device_rom);
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "FW INCOMPATIBLE");
      }
    }
  }
}

TEST_F(RoadTest, AWrongDeviceIsNamedInOneWarningRecord) {
  // A log file that takes warnings holds the record; one that takes errors
  // only holds FW INCOMPATIBLE and not the record.
  for (const int level : {WARNING, ERROR}) {
    SCOPED_TRACE(level);
    const fs::path path = dir_ / ("level" + std::to_string(level) + ".log");
    {
      // The last argument is the level of the log file, which this test varies. The block around
      // the logger destroys it before the file is read back.
      Logger log(path.string(), CRITICAL + 10, level);
      Production p((dir_ / "none.pkg").string(), 0, log);
      p.rely_ic_type = 0x4410;
      p.rely_rom_version = 'B';
      // The type is one off, 0x4411 against 0x4410. Version 2 is not a printable character, so the
      // record gives it as a bare number, while 66 appears as B (66).
      EXPECT_THROW(p.AffirmPatchVersion(0x4411, 2), Error);
    }
    const std::string text = testkit::read_text(path);
    EXPECT_NE(text.find("FW INCOMPATIBLE"), std::string::npos) << text;
    const auto at = text.find("wrong device: it reports chip type 17425 (0x4411), ROM version 2; the package asks for "
                              "chip type 17424 (0x4410), ROM version B (66)");
    // Comparing two truth values covers both rounds: at WARNING the record must be there, at ERROR
    // it must be missing.
    EXPECT_EQ(at != std::string::npos, level == WARNING) << text;
  }
}

TEST_F(RoadTest, UsbSwitchFailuresNameTheStubTableOrTheSwitch) {
  struct Case {
    const char* what;
    std::function<void(PackageParts&)> edit;
    bool device_answers;
    const char* names;  // a part of the error text
  };
  const std::vector<Case> cases = {
      {"no VRDLS_U keyword", [](PackageParts& p) { p.manifest["tables"].erase("VRDLS_U"); }, true, "VRDLS_U"},
      {"a VRDLS_U table without rows", [](PackageParts& p) { p.empty_table("VRDLS_U", 3); }, true, "VRDLS_U"},
      {"a row without a text name",
       [](PackageParts& p) { p.table("VRDLS_U", json::array({json::array({7, 0x30000, 0x30001})})); }, true,
       "VRDLS_U"},
      {"a row with a text address",
       [](PackageParts& p) {
         p.table("VRDLS_U", json::array({json::array({testpkg::kUsbStubName, "here", 0x30001})}));
       },
       true, "VRDLS_U"},
      {"a row of two columns",
       [](PackageParts& p) { p.table("VRDLS_U", json::array({json::array({testpkg::kUsbStubName, 0x30000})})); },
       true, "VRDLS_U"},
      {"an empty stub", [](PackageParts& p) { p.inner_file(testpkg::kUsbStubName, Bytes{}); }, true, "VRDLS_U"},
      {"the device does not answer the switch", {}, false,
       "USB mode switch into download mode failed with the VRDLS_U stub: no answer from the device to the "
       "download command within 1 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LibrarySink sink;
    // The silent device: a USB transport on which no status reply comes.
    RoadDevice dev(RoadDevice::kUsb, clock_, RoadDevice::package_chip());
    ClockedTransport silent(true, clock_);
    silent.set_time_scale(0.001);
    Transport& transport = c.device_answers ? static_cast<Transport&>(dev.transport) : silent;
    // A script without a stub switch of its own, which would read VRDLS_U
    // while translating.
    auto p = loaded(package("sinit\nswrite 0x1000 0 app.bin\ndisconnect\n", c.edit), 1);
    ASSERT_EQ(p->Preprocess(transport), 0);
    EXPECT_EQ(p->Upgrade_Firmware(), 2);
    const auto errors = sink.texts_at(MSG_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("[1]: FW upgrade fail: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(c.names), std::string::npos) << errors[0];
    EXPECT_TRUE(p->vrdl_switch_support);
    EXPECT_FALSE(dev.gate->switched());
    EXPECT_TRUE(closed(*p));
  }
}

TEST_F(RoadTest, TableCodeZeroReadsAsOne) {
  RoadDevice dev(RoadDevice::kSerial, clock_, RoadDevice::package_chip());
  dev.transport.set_sdk_reliable(true);
  auto p = loaded(package(testpkg::kProductScript));
  // The same failure gives 15 with the default table. Entered as 0 it would read as success to a
  // caller, so the run must return 1 instead. The change is made on this object's table, after
  // loaded() has filled it.
  p->error_info.set("NOT support OTA", 0);
  ASSERT_EQ(p->Preprocess(dev.transport), 0);
  p->ota_support = false;
  EXPECT_EQ(p->Upgrade_Firmware(), 1);
}

TEST_F(RoadTest, SuccessIsTheRunnersZeroWithTheObjectClosedOnce) {
  LibrarySink sink;
  RoadDevice dev(RoadDevice::kSerial, clock_, RoadDevice::package_chip());
  auto p = loaded(package(testpkg::kProductScript), 4);
  p->SHOW(MSG_STATUS, "INITIAL...");
  ASSERT_EQ(p->Preprocess(dev.transport), 0);
  const VrdlCmdList list = p->vrdl_cmd_list;
  EXPECT_EQ(p->Upgrade_Firmware(), 0);
  expect_swrites_on_device(list, dev.device);
  EXPECT_TRUE(closed(*p));
  // The status display must have stopped by the time the run returns, or it could add messages to
  // the counts taken below.
  EXPECT_FALSE(p->show_process_running);
  const auto progress = sink.progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(sink.texts_at(MSG_ERROR).empty());
  // The run has already closed the object. An explicit close() and then the destructor must add no
  // message, and the single time line in the log shows that the closing work was done once.
  const std::size_t seen = sink.seen().size();
  p->close();
  p.reset();
  EXPECT_EQ(sink.seen().size(), seen);
  EXPECT_EQ(count_if_lines(log_text(), "Take time:"), 1);
}

TEST_F(RoadTest, EntryOnAnOpenTransport) {
  LibrarySink sink;
  RoadDevice dev(RoadDevice::kSerial, clock_, RoadDevice::package_chip());
  const fs::path pkg = package(testpkg::kProductScript);
  // This entry takes a transport that already exists and does the whole road itself: object,
  // preparation and run. The log lines counted below land in the fixture's log because that logger
  // is passed in.
  EXPECT_EQ(UpgradeFW_body(dev.transport, *log_, packkit::tomewell_path(), pkg.string(), 6, default_error_table()),
            0);
  const auto status = sink.texts_at(MSG_STATUS);
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status.front(), "INITIAL...");
  EXPECT_EQ(count_if_lines(log_text(), "Take time:"), 1);

  // A script that yields no command: an error before the device is touched.
  RoadDevice idle(RoadDevice::kSerial, clock_, RoadDevice::package_chip());
  const fs::path empty_script = package("// nothing\n");
  // Here a script without commands leaves as an exception and not as a return value. Its text is
  // then looked up in the default table, where it stands for code 16.
  try {
    UpgradeFW_body(idle.transport, *log_, packkit::tomewell_path(), empty_script.string(), 6, default_error_table());
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(default_error_table().failure_code(e.what()), 16);
  }
  EXPECT_TRUE(idle.transport.writes().empty());
}

// The same empty script that makes UpgradeFW_body throw must come back from UpgradeFW as the plain
// code 16.
TEST_F(RoadTest, EntryThroughTheWrapperGivesCodes) {
  struct Case {
    const char* what;
    std::string script;
    int code;
  };
  for (const Case& c : {Case{"no command", "// nothing\n", 16}, Case{"success", testpkg::kProductScript, 0}}) {
    SCOPED_TRACE(c.what);
    RoadDevice dev(RoadDevice::kSerial, clock_, RoadDevice::package_chip());
    int made = 0;
    // The wrapper's transport hands everything to the simulated device's.
    struct Borrowed : Transport {
      // Just a reference is kept, so the entry can own and destroy this object while the simulated
      // transport lives on for the checks after the call.
      explicit Borrowed(Transport& t) : t_(t) {}
      OpenResult open_port() override { return t_.open_port(); }
      void start() override { t_.start(); }
      bool connect_com() override { return t_.connect_com(); }
      Bytes read(std::size_t n, double timeout) override { return t_.read(n, timeout); }
      long long write(ByteView data) override { return t_.write(data); }
      void discard(long long n) override { t_.discard(n); }
      bool cmd_inquiry(const std::string& cmd) override { return t_.cmd_inquiry(cmd); }
      IoctlValue ioctl(const std::string& cmd, const IoctlArgs& para) override { return t_.ioctl(cmd, para); }
      // This is left empty so that the entry's closing call does not shut the simulated transport.
      void exit() override {}
      bool reliable() const override { return t_.reliable(); }
      bool connection() const override { return t_.connection(); }
      std::string connect_type() const override { return t_.connect_type(); }
      // The upgrade mode depends on this answer; without the override the base class would reply
      // in place of the simulated transport.
      bool sdk_reliable() const override { return t_.sdk_reliable(); }
      Transport& t_;
    };
    // The request is ignored, so the port name passed below is never opened. The counter shows
    // that one transport is made per call, also when the script turns out to be empty.
    const TransportFactory factory = [&](const TransportRequest&, Logger&) {
      ++made;
      return std::make_unique<Borrowed>(dev.transport);
    };
    const int code = UpgradeFW(ComPort(std::string("/dev/ttySIM0")), (dir_ / "entry.log").string(),
                               packkit::tomewell_path(), package(c.script).string(), 0, default_error_table(), factory);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(dev.commands() > 0, c.code == 0);
  }
}

// ---- QMX loader preparation

class QmxTest : public RoadTest {
 protected:
  // A parsed object (library loaded, package parsed), the loader file of the
  // package's folder.
  std::unique_ptr<Production> prepared(int device_index = 0) {
    const fs::path pkg = package(testpkg::kProductScript);
    // The loader goes beside the package file. package() makes a new folder on each call, so one
    // object's loader is not found by another.
    testpkg::write_override(pkg.parent_path(), "qmx.bin", loader_);
    auto p = loaded(pkg, device_index);
    // loaded() stops short of parsing, and these tests call Vrdl_QMX_Prepare without the
    // Preprocess step the upgrade tests use.
    p->ParseFW();
    return p;
  }
  const Bytes loader_ = testpkg::pattern(3000, 21);
};

TEST_F(QmxTest, SerialRunsThreeCommandsConnected) {
  LibrarySink sink;
  RoadDevice dev(RoadDevice::kSerial, clock_, RoadDevice::package_chip());
  auto p = prepared();
  p->sdk_baudrate = 3000000;  // the default, whatever the package's items said
  // The loader goes to 0x2000 and control to 0x2001. As the two differ, the memory check and the
  // switch check below would expose them being swapped.
  EXPECT_EQ(p->Vrdl_QMX_Prepare(dev.transport, "qmx.bin", 0x2000, 0x2001), 0);
  EXPECT_EQ(dev.first_connect(), "host connect");
  EXPECT_EQ(dev.device.memory().read(0x2000, loader_.size()), loader_);
  EXPECT_EQ(dev.device.state().switches, (std::vector<std::uint32_t>{0x2001}));
  const auto trace = dev.trace();
  // This line comes from the simulated link's side, so it shows that the new rate took effect
  // there and was not just listed in the log.
  EXPECT_NE(std::find(trace.begin(), trace.end(), "baudrate 3000000"), trace.end());
  // The list as logged: the rate in decimal, the addresses as 0x and eight digits.
  const std::string log = log_text();
  EXPECT_NE(log.find("baudrate 3000000"), std::string::npos);
  EXPECT_NE(log.find("mwrite 0x00002000"), std::string::npos);
  EXPECT_NE(log.find("switch 0x00002001"), std::string::npos);
  // No hooks: no progress, no status thread, the object closed.
  EXPECT_TRUE(sink.progress().empty());
  EXPECT_TRUE(sink.texts_at(MSG_STATUS).empty());
  EXPECT_FALSE(p->show_process_running);
  EXPECT_FALSE(p->vrdl_qmx_mode);
  EXPECT_TRUE(closed(*p));
  // Upgrade_Firmware connects the transport once; this preparation uses it as handed over and
  // makes no connect call of its own.
  EXPECT_EQ(dev.transport.connect_calls(), 0);
  EXPECT_TRUE(dev.transport.ioctls().empty() || dev.transport.ioctls().front().cmd != "modify_uuid");
}

TEST_F(QmxTest, UsbIsSwitchedFirstAndNotConnected) {
  RoadDevice dev(RoadDevice::kUsb, clock_, RoadDevice::package_chip());
  auto p = prepared();
  // The switch setting comes from the object as parsed and is not forced here; without it the run
  // would not take the path under test.
  ASSERT_TRUE(p->usb_vrdl_protocol_switch);
  // 0xBFD00000 is 3218079744, above the signed 32-bit maximum of 2147483647, so it also checks
  // that high addresses come through unchanged.
  EXPECT_EQ(p->Vrdl_QMX_Prepare(dev.transport, "qmx.bin", 0xBFD00000, 0xBFD00001), 0);
  ASSERT_TRUE(dev.gate->switched());
  EXPECT_EQ(dev.first_connect(), "connect magic");
  EXPECT_EQ(dev.device.memory().read(0xBFD00000, loader_.size()), loader_);
  EXPECT_NE(log_text().find("mwrite 0xbfd00000"), std::string::npos);
}

TEST_F(QmxTest, RefusedLoadersAreNamedAndNothingIsSent) {
  // A loader found beside the package is named before the refusal.
  struct Case {
    const char* file;
    long long download_addr;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {"nothere.bin", 0x2000, {"[4]: VRDL QMX switch fail: Offline QMX loader file nothere.bin NOT exist"}},
      {"qmx.bin",
       0x100000000LL,
       {"qmx.bin: taken from qmx.bin beside the package",
        "[4]: VRDL QMX switch fail: QMX loader: an address is outside the 32-bit range"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    LibrarySink sink;
    RoadDevice dev(RoadDevice::kSerial, clock_, RoadDevice::package_chip());
    auto p = prepared(4);
    EXPECT_EQ(p->Vrdl_QMX_Prepare(dev.transport, c.file, c.download_addr, 0x2001), 2);
    EXPECT_EQ(sink.texts_at(MSG_ERROR), c.errors);
    EXPECT_TRUE(dev.transport.writes().empty());
    EXPECT_TRUE(closed(*p));
  }
}

TEST_F(QmxTest, KeepsTheObjectsTransportAndSessionAndBindsIt) {
  RoadDevice dev(RoadDevice::kSerial, clock_, RoadDevice::package_chip());
  RoadDevice other(RoadDevice::kSerial, clock_, RoadDevice::package_chip());
  const fs::path pkg = package(testpkg::kProductScript);
  testpkg::write_override(pkg.parent_path(), "qmx.bin", loader_);
  auto p = loaded(pkg);
  // Preprocess ties the object to this first transport, which is why the other one passed later
  // has to be ignored.
  ASSERT_EQ(p->Preprocess(dev.transport), 0);
  // The raw pointer is kept for an identity check: a session built anew by the loader step would
  // show up as a different address.
  const Flashtalk* session = p->vrdl.get();
  // Preprocess made the session, no run bound it: the loader binds it.
  EXPECT_EQ(p->Vrdl_QMX_Prepare(other.transport, "qmx.bin", 0x2000, 0x2001), 0);
  EXPECT_EQ(p->vrdl.get(), session);
  // No byte may reach the transport given in the call. The loader has to turn up in the first
  // device's memory, and the log has to mention the one left aside.
  EXPECT_TRUE(other.transport.writes().empty());
  EXPECT_EQ(dev.device.memory().read(0x2000, loader_.size()), loader_);
  EXPECT_NE(log_text().find("not used"), std::string::npos);
}

}  // namespace
}  // namespace vrdl::upgradetest

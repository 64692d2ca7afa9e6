// Whose verdict a failed command carries. The device's own refusal (a status
// it answers) keeps the command's failure text and code; a failure of the
// line (no answer within the command's time, an answer that comes damaged, a
// transport that went away) ends with the line's own text and code, and the
// log names the command and what happened. Each case runs a download from a
// host-initiated connect against the simulated device, framed over a serial
// line and transparent over USB, on a fake clock.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/console.h"
#include "core/error.h"
#include "flashtalk/flashtalk.h"
#include "flashtalk/vrdl_update.h"
#include "host/default_errors.h"
#include "logger/logger.h"
#include "testkit/bytes.h"
#include "testkit/tempdir.h"
#include "vrdlsim/link_bridge.h"

namespace vrdl {
namespace {

// The line to the device: short reads move the fake clock by their
// time-out; once `garbled` holds, a byte of every read of the device's
// bytes arrives damaged (a packet head keeps its type, fails its CRC); once `gone` holds, the transport fails
// as the real one does when its device went away.
class Line : public devsim::FakeTransport {
 public:
  Line(bool usb, FakeClock& clock) : FakeTransport(usb), usb_(usb), clock_(clock) {}
  std::function<bool()> garbled;
  std::function<bool()> gone;

  Bytes read(std::size_t read_bytes, double timeout = 1.0) override {
    check();
    Bytes got = FakeTransport::read(read_bytes, timeout);
    if (got.size() < read_bytes) clock_.advance(seconds(timeout));
    if (garbled && garbled() && got.size() >= 2) got[1] ^= 0x5A;
    return got;
  }
  long long write(ByteView data) override {
    check();
    return FakeTransport::write(data);
  }

 private:
  void check() {
    if (gone && gone()) throw Error(usb_ ? "DEVICE DISCONNECT" : "COM PORT DISCONNECT");
  }
  const bool usb_;
  FakeClock& clock_;
};

enum class Fault { silent, damaged, garbled, refused, gone };

struct Case {
  const char* command;  // the failing line's command
  Fault fault;
  bool usb;
  const char* text;    // the failure text that ends the run
  const char* logged;  // what the log says, "" for nothing of the link
};

struct Rig {
  // `reboot_scale`: the device's reboot delays in real time (0: none).
  explicit Rig(bool usb, double reboot_scale = 0)
      : scoped(clock),
        line(usb, clock),
        link(line, link_config(usb, reboot_scale)),
        bridge(link, device),
        host(log) {
    line.set_time_scale(0.001);
    host.interface_register(line);
    host.load_math_lib(VRDL_BIN_DIR);
    host.loop_hint = [](std::string_view) {};
  }
  static devsim::DeviceConfig link_config(bool usb, double reboot_scale) {
    devsim::DeviceConfig c;
    c.transparent_at_reset = usb;
    c.time_scale = reboot_scale;
    return c;
  }
  bool received(std::uint16_t vrdl_cmd, std::size_t times) const {
    std::size_t n = 0;
    for (const auto& c : device.state().commands) n += c.vrdl_cmd == vrdl_cmd;
    return n >= times;
  }
  std::string log_text() const { return testkit::read_text(log_path); }

  FakeClock clock;
  ScopedClock scoped;
  testkit::TempDir dir;
  std::string log_path = (dir / "run.log").string();
  Logger log{log_path, CRITICAL + 10, DEBUG};
  Line line;
  devsim::SimDevice link;
  vrdlsim::DownloadDevice device;
  vrdlsim::LinkBridge bridge;
  Flashtalk host;
};

// The device command a line's fault strikes, and at which of its commands:
// the storage write fails on its second chunk, part of the image written.
std::uint16_t struck_command(const std::string& command) {
  if (command == "sinit") return VRDL_INIT_STORAGE;
  if (command == "swrite") return VRDL_WRITE_STORAGE;
  return VRDL_STORAGE_IOCTL;  // verify_fw's check
}
int struck_nth(const std::string& command) { return command == "swrite" ? 2 : 1; }

TEST(LineFaults, OnlyTheDevicesRefusalGivesTheCommandsOwnVerdict) {
  const std::vector<Case> cases = {
      {"sinit", Fault::silent, false, "PROTOCOL TIMEOUT",
       "sinit failed on the link: no answer from the device within 5 s"},
      {"sinit", Fault::damaged, false, "PROTOCOL TIMEOUT",
       "sinit failed on the link: the answer came damaged"},
      {"sinit", Fault::garbled, false, "PROTOCOL TIMEOUT",
       "sinit failed on the link: the command was not delivered: its acknowledgement came damaged"},
      {"sinit", Fault::refused, false, "NO_FLASH_ATTATCHED", ""},
      {"sinit", Fault::gone, false, "COM PORT DISCONNECT",
       "sinit ended by the transport: COM PORT DISCONNECT"},
      {"verify_fw", Fault::silent, false, "PROTOCOL TIMEOUT",
       "verify_fw failed on the link: the check of 2000 with crc"},
      {"verify_fw", Fault::damaged, false, "PROTOCOL TIMEOUT", "got no verdict: the answer came damaged"},
      {"verify_fw", Fault::refused, false, "FW CHECK FAIL", ""},
      {"swrite", Fault::silent, false, "PROTOCOL TIMEOUT",
       "swrite failed on the link: no answer from the device within 3 s"},
      {"swrite", Fault::damaged, false, "PROTOCOL TIMEOUT",
       "swrite failed on the link: the answer came damaged"},
      {"swrite", Fault::refused, false, "OPERATION FAIL", ""},
      {"sinit", Fault::silent, true, "PROTOCOL TIMEOUT",
       "sinit failed on the link: no answer from the device within 5 s"},
      {"sinit", Fault::damaged, true, "PROTOCOL TIMEOUT",
       "sinit failed on the link: the answer came damaged"},
      {"sinit", Fault::refused, true, "NO_FLASH_ATTATCHED", ""},
      {"sinit", Fault::gone, true, "DEVICE DISCONNECT", "sinit ended by the transport: DEVICE DISCONNECT"},
      {"verify_fw", Fault::silent, true, "PROTOCOL TIMEOUT",
       "got no verdict: no answer from the device within 40 s"},
      {"verify_fw", Fault::damaged, true, "PROTOCOL TIMEOUT", "got no verdict: the answer came damaged"},
      {"verify_fw", Fault::refused, true, "FW CHECK FAIL", ""},
      {"verify_fw", Fault::gone, true, "DEVICE DISCONNECT",
       "verify_fw ended by the transport: DEVICE DISCONNECT"},
      {"swrite", Fault::silent, true, "PROTOCOL TIMEOUT",
       "swrite failed on the link: no answer from the device within 3 s"},
      {"swrite", Fault::damaged, true, "PROTOCOL TIMEOUT",
       "swrite failed on the link: the answer came damaged"},
      {"swrite", Fault::refused, true, "OPERATION FAIL", ""},
      {"swrite", Fault::gone, true, "DEVICE DISCONNECT", "swrite ended by the transport: DEVICE DISCONNECT"},
  };
  const Bytes image = testkit::pattern(5000);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.command << " fault " << static_cast<int>(c.fault)
                                      << (c.usb ? " over USB" : " over serial"));
    Rig rig(c.usb);
    testkit::write_bytes(rig.dir / "image.bin", image);
    const std::string write = "swrite 0x2000 0 " + (rig.dir / "image.bin").string() + "\n";
    const std::string script = std::string(c.command) == "sinit" ? "sinit\n" : write + "verify_fw\n";
    const std::uint16_t struck = struck_command(c.command);
    const int nth = struck_nth(c.command);
    switch (c.fault) {
      case Fault::silent:
        rig.device.inject(vrdlsim::Fault::silent(struck, nth));
        break;
      case Fault::damaged:
        rig.device.inject(vrdlsim::Fault::bad_magic(struck, nth));
        break;
      case Fault::refused:
        rig.device.inject(vrdlsim::Fault::error_status(struck, nth));
        break;
      case Fault::gone:
        rig.device.inject(vrdlsim::Fault::silent(struck, nth));
        rig.line.gone = [&rig, struck, nth] { return rig.received(struck, static_cast<std::size_t>(nth)); };
        break;
      case Fault::garbled:
        rig.line.garbled = [&rig, struck, nth] {
          return rig.received(struck, static_cast<std::size_t>(nth));
        };
        break;
    }
    ScopedConsoleCapture capture;
    const int code = VRDLUpdate(rig.host, PreparseConfig(script), default_error_table(), true);
    const std::string log = rig.log_text();
    EXPECT_EQ(code, default_error_table().get(c.text, -1)) << log;
    if (*c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    // The run's reason, which the host's last line shows: the failure's
    // text, then which command the line or the transport failed.
    const std::string why = rig.host.run_failure;
    if (c.fault == Fault::refused) {
      EXPECT_EQ(why, c.text);
    } else if (c.fault == Fault::gone) {
      EXPECT_EQ(why, std::string(c.text) + ": the transport went away during " + c.command);
    } else {
      EXPECT_EQ(why.rfind(std::string(c.text) + ": " + c.command + " failed on the link: ", 0), 0u) << why;
    }
    // The device's verdict, or the transport's own failure: nothing said of
    // a failed link.
    if (c.fault == Fault::refused || c.fault == Fault::gone) {
      EXPECT_EQ(log.find("failed on the link"), std::string::npos) << log;
    }
    // A storage write that went wrong never counts as written.
    if (std::string(c.command) == "swrite") {
      EXPECT_TRUE(rig.host.writed_data_list.empty());
    }
  }
}

// A device told to reboot is away for its delay: the command after it gets
// no acknowledgement from a link that is down, which is no verdict on the
// storage.
TEST(LineFaults, ACommandAfterARebootFailsOnTheLinkThatIsDown) {
  for (const bool usb : {false, true}) {
    SCOPED_TRACE(usb ? "USB" : "serial");
    // Away for its whole delay (3 s of real time that the test never waits:
    // the host's reads are shortened, the device's silence is not).
    Rig rig(usb, 1);
    ScopedConsoleCapture capture;
    const int code =
        VRDLUpdate(rig.host, PreparseConfig("reboot=3000\nsinit\n"), default_error_table(), true);
    const std::string log = rig.log_text();
    EXPECT_EQ(code, default_error_table().get("PROTOCOL TIMEOUT", -1)) << log;
    EXPECT_NE(log.find("sinit failed on the link: download mode is not open: the command feature read: "
                       "the link is not connected: "),
              std::string::npos)
        << log;
    EXPECT_FALSE(rig.device.state().init_para.has_value());
    EXPECT_EQ(rig.host.run_failure.rfind("PROTOCOL TIMEOUT: sinit failed on the link: download mode is not open", 0),
              0u)
        << rig.host.run_failure;
  }
}

}  // namespace
}  // namespace vrdl

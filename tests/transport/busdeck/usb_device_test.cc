#include "busdeck/usb_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "core/error.h"
#include "fake_portbridge.h"
#include "logger/logger.h"
#include "testkit/bytes.h"
#include "testkit/tempdir.h"

namespace vrdl {
namespace {

using testkit::read_text;
using testkit::TempDir;

using vrdl::testkit::pattern;

void push_read(const Bytes& b) { fake_pb_push_read(b.data(), static_cast<int>(b.size())); }

// Asks for the size without a buffer and then for the bytes; no write may come between the two
// calls.
Bytes written() {
  int n = fake_pb_written(nullptr, 0);
  Bytes b(static_cast<std::size_t>(n));
  fake_pb_written(b.data(), n);
  return b;
}

// Returns a marker text when nothing is thrown, so a missing error fails the comparison with a
// readable message.
std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

// A USBDevice on the scripted library, with a debug log file of its own.
struct Rig {
  // The order of these members matters. log_path needs dir, and log needs log_path, when they are
  // built; at the end dev goes first, so its thread stops while the log and the folder still
  // exist.
  TempDir dir;
  std::string log_path = (dir / "usb.log").string();
  Logger log{log_path, CRITICAL, DEBUG};
  std::unique_ptr<USBDevice> dev;

  explicit Rig(const std::string& port = "USB0", int devices = 1) {
    fake_pb_reset();
    fake_pb_set_devices(devices);
    dev = std::make_unique<USBDevice>(port, log, FAKE_PORTBRIDGE);
  }
  std::string log_text() const { return read_text(log_path); }
  bool logged(const std::string& line) const { return log_text().find(line) != std::string::npos; }

  // Waits (real time, bounded) until the ring holds `n` bytes.
  bool wait_buffered(std::size_t n) {
    // Polling is needed because the receive thread fills the ring; the 10 seconds only bound a run
    // that has gone wrong.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (dev->buffered() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

TEST(UsbDeviceName, KeywordAndNumberMustFormAWord) {
  // A letter or underscore next to the name spoils it: myusb0 in front, usb0a and ep12_ behind. A
  // hyphen, dot or bracket ends a word, so x-usb4, usb0.1 and (EP0) match.
  const std::pair<const char*, bool> cases[] = {
      {"usb0", true},    {"USB1", true},     {"Vrdl12", true}, {"EP2", true},   {"vrdl3", true},
      {"port EP3", true}, {"x-usb4", true},  {"usb", false},   {"myusb0", false}, {"usb0a", false},
      {"USB1a", false},  {"USB_1", false},   {"COM3", false},  {"", false},     {"EP", false},
      {"usb0.1", true},  {"VRDLUSB1", false}, {"ep12_", false}, {"(EP0)", true},
  };
  for (const auto& [port, match] : cases) EXPECT_EQ(usb_device_name_match(port), match) << port;
  // The first place from the left that matches.
  auto name = usb_device_name_search("myusb1 dev uSb7x usb8 and EP9");
  // In myusb1 no word starts at usb, and uSb7x goes on after its number, so usb8 is the first
  // match and EP9 comes too late.
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(name->keyword, "usb");
  EXPECT_EQ(name->digits, "8");
}

TEST(UsbDeviceOpen, ChoosesTheOpenAndChecksTheDeviceNumber) {
  struct Case {
    const char* port;
    int devices;
    bool ok;
    const char* error;
    // An index of -1 is the library's initial value and means that neither open was called.
    int opens, ep_opens, index;
    const char* line;
  };
  // Devices count from 0, so usb2 needs three of them and fails with two. COM3 does not match as a
  // USB name and opens device 0. Upper-case EP5 goes to the separate open, while ep5 is opened and
  // checked like usb. A number too large for an int is refused, not cut down to one that might
  // fit.
  const Case cases[] = {
      {"USB0", 0, false, "NO USB DEVICE", 0, 0, -1, "NO VRDL DEVICE ATTATCHED!"},
      {"usb2", 2, false, "USB PORT OPEN FAIL", 0, 0, -1, "USB device index(2) exceed max device num(2)"},
      {"usb2", 3, true, "", 1, 0, 2, "VRDL device num:3"},
      {"Usb1", 2, true, "", 1, 0, 1, "Success to open VRDL device"},
      {"COM3", 2, true, "", 1, 0, 0, "Success to open VRDL device"},
      {"EP5", 6, true, "", 0, 1, 5, "Success to open VRDL device"},
      {"ep5", 6, true, "", 1, 0, 5, "Success to open VRDL device"},
      {"ep5", 1, false, "USB PORT OPEN FAIL", 0, 0, -1, "USB device index(5) exceed max device num(1)"},
      // The "EP" open passes its number on unchecked; the library decides.
      {"EP5", 1, true, "", 0, 1, 5, "Success to open VRDL device"},
      {"usb99999999999", 2, false, "USB PORT OPEN FAIL", 0, 0, -1, "exceed max device num(2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.port) + " with " + std::to_string(c.devices));
    Rig rig(c.port, c.devices);
    OpenResult r = rig.dev->open_port();
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(fake_pb_open_calls(), c.opens);
    EXPECT_EQ(fake_pb_open_ep_calls(), c.ep_opens);
    EXPECT_EQ(fake_pb_last_open_index(), c.index);
    EXPECT_EQ(rig.dev->connection(), c.ok);
    EXPECT_EQ(rig.dev->rx_thread_transfer(), c.ok);
    EXPECT_EQ(rig.dev->usb_op_handle().has_value(), c.ok);
    EXPECT_TRUE(rig.logged(c.line)) << rig.log_text();
  }
}

TEST(UsbDeviceOpen, FailedLibraryOpenLeavesTheDeviceClosed) {
  Rig rig("USB0", 1);
  fake_pb_set_open_result(-1);
  OpenResult r = rig.dev->open_port();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "USB PORT OPEN FAIL");
  EXPECT_FALSE(rig.dev->connection());
  EXPECT_FALSE(rig.dev->rx_thread_transfer());
  EXPECT_TRUE(rig.logged("Failed to open VRDL device(0)"));
  // No handle was obtained, so exit has nothing to close in the library.
  rig.dev->exit();
  EXPECT_EQ(fake_pb_close_calls(), 0);
}

TEST(UsbDeviceOpen, LibraryThatCannotBeLoadedFailsWithItsQuotedPath) {
  TempDir dir;
  Logger log((dir / "log").string(), CRITICAL, DEBUG);
  auto not_a_library = dir / "notlib.so";
  testkit::write_text(not_a_library, "plain text");
  const std::pair<std::string, std::string> cases[] = {
      {"/no/such/lib.so", "DLL '/no/such/lib.so' load fail!"},
      {"/no/such/it's.so", "DLL \"/no/such/it's.so\" load fail!"},
      {"", "DLL '' load fail!"},
      // Escaped as every text from outside: control and invalid bytes as
      // \xNN, the quote and the backslash with a backslash.
      {"/no/such/a\nb\xff.so", "DLL '/no/such/a\\x0ab\\xff.so' load fail!"},
      {"/no/such/a\\b.so", "DLL '/no/such/a\\\\b.so' load fail!"},
      {not_a_library.string(), "DLL '" + not_a_library.string() + "' load fail!"},
  };
  for (const auto& [path, text] : cases) {
    USBDevice dev("USB0", log, path);
    EXPECT_EQ(error_text([&] { dev.open_port(); }), text);
    EXPECT_FALSE(dev.usb_op_loaded());
  }
}

TEST(UsbDeviceWrite, ResultsAndFailures) {
  Rig rig;
  Bytes block = pattern(31);
  EXPECT_EQ(error_text([&] { rig.dev->write(block); }), "NO USB DEVICE CONNECTED");
  ASSERT_TRUE(rig.dev->open_port().ok);

  // An empty block is refused before the library is asked, as the write count of 0 shows.
  EXPECT_EQ(error_text([&] { rig.dev->write(Bytes{}); }), "NO OUTPUT DATA");
  EXPECT_EQ(rig.dev->err_code(), -101);
  EXPECT_EQ(fake_pb_write_calls(), 0);

  EXPECT_EQ(rig.dev->write(block), 31);
  EXPECT_EQ(written(), block);
  EXPECT_TRUE(rig.logged("Write 31B data success!"));
  EXPECT_TRUE(rig.dev->state_inquiry());

  // A short write does not throw: it returns 3 of 31, but the device then reports a bad state,
  // directly and through ioctl.
  fake_pb_push_write_result(3);
  EXPECT_EQ(rig.dev->write(block), 3);
  EXPECT_FALSE(rig.dev->state_inquiry());
  EXPECT_EQ(rig.dev->ioctl("State_Inquiry"), IoctlValue(false));
  EXPECT_TRUE(rig.logged("Write 3(31)B data fail!"));
}

TEST(UsbDeviceWrite, LibraryFailureIsADisconnect) {
  Rig rig;
  ASSERT_TRUE(rig.dev->open_port().ok);
  fake_pb_push_write_result(-1);
  EXPECT_EQ(error_text([&] { rig.dev->write(pattern(31)); }), "DEVICE DISCONNECT");
  // The device is gone: the link's status inquiry must see it.
  EXPECT_FALSE(rig.dev->state_inquiry());
}

TEST(UsbDeviceWrite, NothingReachesTheLibraryAfterExit) {
  Rig rig;
  ASSERT_TRUE(rig.dev->open_port().ok);
  rig.dev->exit();
  // The device itself must refuse both calls; one that reached the library with the closed handle
  // would be counted as misuse.
  EXPECT_EQ(error_text([&] { rig.dev->write(pattern(4)); }), "NO USB DEVICE CONNECTED");
  EXPECT_EQ(error_text([&] { rig.dev->read_usb(512); }), "NO USB DEVICE CONNECTED");
  EXPECT_EQ(fake_pb_misuse(), 0);
}

TEST(UsbDeviceCommands, StateInquiryOnlyAmongTheThree) {
  Rig rig;
  EXPECT_TRUE(rig.dev->cmd_inquiry("DISCARD"));
  EXPECT_TRUE(rig.dev->cmd_inquiry("cmd_inquiry"));
  EXPECT_TRUE(rig.dev->cmd_inquiry("state_inquiry"));
  EXPECT_FALSE(rig.dev->cmd_inquiry("set baudrate"));
  EXPECT_EQ(rig.dev->ioctl("State_Inquiry"), IoctlValue(false));
  ASSERT_TRUE(rig.dev->open_port().ok);
  EXPECT_EQ(rig.dev->ioctl("State_Inquiry"), IoctlValue(true));
  EXPECT_EQ(rig.dev->ioctl("set baudrate", {921600LL}), IoctlValue());
  EXPECT_TRUE(rig.logged("NOT support command: set baudrate"));
  // The receive thread was not started, so a counted library read could come only from this call.
  EXPECT_EQ(rig.dev->read_usb(0).result, 0);
  EXPECT_EQ(fake_pb_read_calls(), 0);
}

TEST(UsbDeviceExit, NeverOpenedCallsNothingInTheLibrary) {
  Rig rig;
  // The thread is started without an open port: it must make no library call, and a second exit
  // must do no harm.
  rig.dev->start();
  rig.dev->exit();
  rig.dev->exit();
  EXPECT_FALSE(rig.dev->connection());
  EXPECT_EQ(fake_pb_enum_calls() + fake_pb_close_calls() + fake_pb_read_calls(), 0);
  EXPECT_TRUE(rig.dev->rx_thread_ended());
}

TEST(UsbDeviceReceive, ChunksArriveInOrderThroughTheRing) {
  Rig rig;
  // Different seeds make the chunks distinct, so a swapped order shows. Together they are 1082
  // bytes, which one read collects, waiting up to 5 seconds.
  Bytes a = pattern(5, 1), b = pattern(1000, 2), c = pattern(77, 3);
  push_read(a);
  push_read(b);
  push_read(c);
  ASSERT_TRUE(rig.dev->open_port().ok);
  rig.dev->start();
  Bytes expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  expected.insert(expected.end(), c.begin(), c.end());
  EXPECT_EQ(rig.dev->read(expected.size(), 5.0), expected);
  rig.dev->exit();
  EXPECT_EQ(fake_pb_misuse(), 0);
}

TEST(UsbDeviceReceive, EmptyOrFailedReadIsRetriedAfterAPause) {
  for (int result : {-1, 0}) {
    SCOPED_TRACE(result);
    Rig rig;
    // A result that came back at once: the thread must not spin on it.
    fake_pb_push_read_result(result);
    push_read(pattern(8));
    ASSERT_TRUE(rig.dev->open_port().ok);
    rig.dev->start();
    EXPECT_EQ(rig.dev->read(8, 5.0), pattern(8));
    // The gap runs from the scripted result to the 8 bytes already queued behind it. The library's
    // own wait for data adds nothing, so the 10 ms must come from the device's pause.
    EXPECT_GE(fake_pb_served_gap_ms(), 10.0);
    rig.dev->exit();
    EXPECT_TRUE(rig.logged("Exiting com receive thread."));
  }
}

// A device that went away fails every read: the command waiting for its
// answer must end as a disconnect, not wait out its time and blame the
// device. Fewer failures in a row are a device that is still there.
TEST(UsbDeviceReceive, ReadsThatKeepFailingAreADisconnect) {
  for (const int failures : {USBDevice::kGoneAfterFailedReads - 1, USBDevice::kGoneAfterFailedReads}) {
    SCOPED_TRACE(failures);
    const bool gone = failures >= USBDevice::kGoneAfterFailedReads;
    Rig rig;
    for (int i = 0; i < failures; ++i) fake_pb_push_read_result(-1);
    push_read(pattern(8));
    ASSERT_TRUE(rig.dev->open_port().ok);
    rig.dev->start();
    if (gone) {
      EXPECT_EQ(error_text([&] { rig.dev->read(8, 30.0); }), "DEVICE DISCONNECT");
      EXPECT_EQ(error_text([&] { rig.dev->read(1, 0.0); }), "DEVICE DISCONNECT");  // from then on
      EXPECT_FALSE(rig.dev->connection());
      EXPECT_TRUE(rig.logged("reads failed in a row, the device is gone"));
    } else {
      EXPECT_EQ(rig.dev->read(8, 30.0), pattern(8));
      EXPECT_TRUE(rig.dev->connection());
    }
    rig.dev->exit();
  }
}

TEST(UsbDeviceReceive, ReadHandsOutAtMost64KiB) {
  Rig rig;
  Bytes all = pattern(70000);
  push_read(all);
  ASSERT_TRUE(rig.dev->open_port().ok);
  rig.dev->start();
  ASSERT_TRUE(rig.wait_buffered(all.size()));
  // A time-out of 0 leaves no time for more data, so all bytes must be in the ring before. The
  // request is cut to 65536, which leaves 4464.
  Bytes first = rig.dev->read(100000, 0.0);
  EXPECT_EQ(first, Bytes(all.begin(), all.begin() + 65536));
  EXPECT_EQ(rig.dev->buffered(), all.size() - 65536);
  EXPECT_TRUE(rig.logged("valid 70000 bytes in cache."));
  // The cut request was met in full, so it must not be logged as a short read.
  EXPECT_FALSE(rig.logged("Read 65536 bytes data"));
  rig.dev->exit();
}

TEST(UsbDeviceReceive, ShortReadAfterTimeOutIsLogged) {
  Rig rig;
  push_read(pattern(4));
  ASSERT_TRUE(rig.dev->open_port().ok);
  rig.dev->start();
  ASSERT_TRUE(rig.wait_buffered(4));
  EXPECT_EQ(rig.dev->read(10, 0.05), pattern(4));
  EXPECT_TRUE(rig.logged("valid 4 bytes in cache."));
  EXPECT_TRUE(rig.logged("Read 10 bytes data, receive 4 bytes"));
  rig.dev->exit();
}

TEST(UsbDeviceReceive, ChunkStillWaitingForRoomAtExitIsReported) {
  Rig rig;
  // 511 bytes of the chunk that fills the ring fit; its last byte waits for
  // room that never comes and is dropped when the thread stops.
  push_read(pattern(1048575 + 1));
  ASSERT_TRUE(rig.dev->open_port().ok);
  rig.dev->start();
  // Chunks are 512 bytes: 2047 of them make 1048064, and 511 bytes of the last one fill the ring
  // at 1048575.
  ASSERT_TRUE(rig.wait_buffered(1048575));
  rig.dev->exit();
  EXPECT_TRUE(rig.logged("Data consume too slow 0, discard input data: 1")) << rig.log_text();
}

TEST(UsbDeviceExit, StopsAndJoinsTheThreadBeforeClosing) {
  // The scripted library counts a close during a read and any transfer on a
  // closed handle; repeat to give a wrong order every chance to show.
  for (int i = 0; i < 20; ++i) {
    Rig rig;
    ASSERT_TRUE(rig.dev->open_port().ok);
    rig.dev->start();
    // The delays run from 0 to 800 microseconds, below the 2 ms that an empty read waits, so exit
    // can fall into a read.
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 5)));
    rig.dev->exit();
    EXPECT_TRUE(rig.dev->rx_thread_ended());
    EXPECT_EQ(fake_pb_misuse(), 0);
    EXPECT_EQ(fake_pb_close_calls(), 1);
    rig.dev->exit();
    EXPECT_EQ(fake_pb_close_calls(), 1);
    std::string text = rig.log_text();
    auto exiting = text.find("Exiting com receive thread.");
    auto closing = text.find("Close VRDL device 0");
    ASSERT_NE(exiting, std::string::npos);
    ASSERT_NE(closing, std::string::npos);
    // The thread's last line stands before the close, so the handle was no longer in use by then.
    EXPECT_LT(exiting, closing);
  }
}

TEST(UsbDeviceExit, CloseWhileRunningPausesTheThreadAndReopenResumesIt) {
  Rig rig;
  ASSERT_TRUE(rig.dev->open_port().ok);
  rig.dev->start();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  rig.dev->close_usb();
  EXPECT_FALSE(rig.dev->rx_thread_transfer());
  EXPECT_FALSE(rig.dev->connection());
  int reads = fake_pb_read_calls();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(fake_pb_read_calls(), reads);  // paused: no read on the closed handle

  push_read(pattern(16));
  ASSERT_TRUE(rig.dev->open_port().ok);
  // start is not called again: the paused thread goes on with the newly opened handle.
  EXPECT_EQ(rig.dev->read(16, 5.0), pattern(16));
  rig.dev->exit();
  // A read on a closed handle counts here and not as a read call, so this check covers the paused
  // span too.
  EXPECT_EQ(fake_pb_misuse(), 0);
}

TEST(UsbDeviceExit, DestructorStopsJoinsAndCloses) {
  Rig rig;
  ASSERT_TRUE(rig.dev->open_port().ok);
  rig.dev->start();
  // Destroys the device without exit, so the destructor alone must stop the thread before it
  // closes.
  rig.dev.reset();
  EXPECT_EQ(fake_pb_close_calls(), 1);
  EXPECT_EQ(fake_pb_misuse(), 0);
}

TEST(UsbDeviceOpen, ReopenClosesTheFormerHandle) {
  Rig rig;
  ASSERT_TRUE(rig.dev->open_port().ok);
  ASSERT_TRUE(rig.dev->open_port().ok);
  // The one close belongs to the first open; the handle from the second is still held.
  EXPECT_EQ(fake_pb_close_calls(), 1);
  EXPECT_EQ(fake_pb_misuse(), 0);
  EXPECT_TRUE(rig.dev->connection());
}

}  // namespace
}  // namespace vrdl

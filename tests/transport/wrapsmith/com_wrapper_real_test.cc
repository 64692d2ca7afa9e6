/*
 * Runs com_wrapper with its own transports instead of a fake one. The serial tests hand it the
 * path of a pseudo-terminal whose other end the test works, and the USB test makes it look for a
 * library that is not there. In each case the entry's return value shows how the run ended.
 */
#include <gtest/gtest.h>

#include <thread>

#include "logger/logger.h"
#include "pty_pair.h"
#include "testkit/tempdir.h"
#include "wrapsmith/com_wrapper.h"

namespace vrdl {
namespace {

using testkit::PtyPair;
using testkit::read_text;
using testkit::TempDir;

const ErrorTable kTable = {{"COM PORT DISCONNECT", 7}, {"COM PORT OCCUPIED", 6}};

TEST(ComWrapperReal, SerialEntryTalksThroughAPseudoTerminal) {
  TempDir dir;
  PtyPair pty;
  // If no message comes, receive gives up after five seconds and send has nothing to write, so the
  // join below still returns.
  std::thread device([&] { pty.send(pty.receive(4, 5.0)); });  // echoes one message
  auto entry = com_wrapper(std::function<int(Transport&, Logger&)>([](Transport& com, Logger&) {
                             EXPECT_EQ(com.connect_type(), "UART");
                             com.write(as_bytes("ping"));
                             return com.read(4, 5.0) == to_bytes("ping") ? 0 : 2;
                           }),
                           kTable);
  EXPECT_EQ(entry(pty.path(), (dir / "run.log").string()), 0);
  device.join();
}

TEST(ComWrapperReal, SerialDisconnectDuringTheOperationIsItsCode) {
  TempDir dir;
  PtyPair pty;
  auto entry = com_wrapper(std::function<int(Transport&, Logger&)>([&](Transport& com, Logger&) {
                             // The hang-up comes after the port was opened, so the loss strikes a
                             // running operation. The read loop has no other way out than the
                             // error, which kTable turns into 7.
                             pty.hang_up();
                             for (;;) com.read(1, 5.0);  // raises once the loss is seen
                             return 0;
                           }),
                           kTable);
  auto log_path = (dir / "run.log").string();
  EXPECT_EQ(entry(pty.path(), log_path), 7);
  EXPECT_NE(read_text(log_path).find("Exception(COM PORT DISCONNECT)"), std::string::npos);
}

TEST(ComWrapperReal, UsbNameWithoutItsLibraryInTheToolFolderFails) {
  TempDir dir;
  auto lib = dir / "script.so";
  // The file needs only to exist for its folder to become the tool folder. The USB library is then
  // sought there and not found, and as kTable has no entry for that failure the result is 1.
  testkit::write_text(lib, "");
  bool ran = false;
  auto entry = com_wrapper(std::function<int(Transport&, Logger&, std::string, int)>(
                               [&](Transport&, Logger&, std::string, int) {
                                 ran = true;
                                 return 0;
                               }),
                           kTable);
  auto log_path = (dir / "run.log").string();
  EXPECT_EQ(entry(std::string("USB0"), log_path, lib.string(), 0), 1);
  EXPECT_FALSE(ran);
  EXPECT_NE(read_text(log_path).find("load fail!"), std::string::npos);
}

}  // namespace
}  // namespace vrdl

// The link waiting on a transport that a device thread fills: a read that
// waits wakes as soon as the bytes are there, not at its time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "devsim/wire.h"
#include "link_fixture.h"

namespace vrdl {
namespace {

using LinkThreadTest = LinkTest;

TEST_F(LinkThreadTest, AcknowledgementFromAnotherThreadEndsTheWait) {
  device_.queue_ack_fault(devsim::AckFault::drop());
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    device_.send_response(LINKWIRE_OK);
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(link_.send_fundamental_cmd(UART_INQUIRY_STATUS), LINKWIRE_OK);
  late.join();
  // Well before the 1 s time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
}

TEST_F(LinkThreadTest, PacketTrickledInPiecesWithConsoleTextIsReceived) {
  Bytes packet = devsim::encode_packet(UART_PACKET_TYPE_DATA, 0, 0, UART_SET_BAUDRATE, le32(921600));
  std::thread feeder([&] {
    device_.send_console("log line\r\n");
    for (std::uint8_t b : packet) {
      device_.send_raw(Bytes{b});
      std::this_thread::yield();
    }
  });
  PayloadResult r = link_.receive_fundamental_cmd(UART_SET_BAUDRATE, 5);
  feeder.join();
  EXPECT_EQ(r.status, LINKWIRE_OK);
  EXPECT_EQ(r.data, le32(921600));
  EXPECT_EQ(std::string(link_.print_string.begin(), link_.print_string.begin() + 10), "log line\r\n");
}

}  // namespace
}  // namespace vrdl

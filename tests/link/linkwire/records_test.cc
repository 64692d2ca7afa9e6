// The wire records: sizes, field offsets and little-endian images.
#include "linkwire/linkwire_defs.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace vrdl {
namespace {

// The static asserts stop the build if a record ceases to be trivially copyable, while the size
// checks fail at run time if padding or a new field changes a wire length.
TEST(Records, SizesAndConstants) {
  static_assert(std::is_trivially_copyable_v<UART_PACKET_HEAD_T>);
  static_assert(std::is_trivially_copyable_v<UART_RESPONSE_PACKET_T>);
  static_assert(std::is_trivially_copyable_v<LINKWIRE_INFO_T>);
  EXPECT_EQ(UART_PACKET_HEAD_LEN, 6u);
  EXPECT_EQ(sizeof(UART_RESPONSE_PACKET_T), 6u);
  EXPECT_EQ(sizeof(LINKWIRE_INFO_T), 14u);
  EXPECT_EQ(UART_PACKET_TYPE_ISO, 22);
  EXPECT_EQ(UART_CONNECT, 99);
  EXPECT_EQ(UART_CHANNEL_OCCUPIED, 23);
  EXPECT_EQ(LINKWIRE_TYPE_VRDL, 8);
  EXPECT_EQ(LINKWIRE_DEFAULT_BAUDRATE, 115200);
}

TEST(Records, HeadImageIsLittleEndian) {
  UART_PACKET_HEAD_T h;
  h.packet_type = 1;
  h.protocol_type = 0x83;
  h.payload_len = 0x1234;
  h.predefine_command = 'b';
  h.crc8_val = 0xEE;
  auto image = h.encode();
  // The 16-bit length goes out low byte first, so 0x1234 becomes 0x34, 0x12 between the protocol
  // byte and the command.
  EXPECT_EQ(Bytes(image.begin(), image.end()), (Bytes{1, 0x83, 0x34, 0x12, 'b', 0xEE}));
  EXPECT_EQ(UART_PACKET_HEAD_T::decode(image.data()), h);
  // The expected 8 is the upper half of 0x83; the lower half, 3, must not leak into the result.
  EXPECT_EQ(h.protocol(), 8);
}

TEST(Records, ProtocolInformationFieldsInOrder) {
  // The minor version precedes the major one, and 16-bit fields are low byte first: E8 03 is 1000,
  // 00 02 is 512.
  const Bytes raw = {0x21, 0x01, 0x34, 0x12, 0x78, 0x56, 0x05, 0x09, 0xE8, 0x03, 0x00, 0x02, 0x00, 0x04};
  LINKWIRE_INFO_T info = LINKWIRE_INFO_T::decode(raw);
  EXPECT_EQ(info.minor_version, 0x21);
  EXPECT_EQ(info.major_version, 0x01);
  EXPECT_EQ(info.idVendor, 0x1234);
  EXPECT_EQ(info.idProduct, 0x5678);
  EXPECT_EQ(info.retry_count, 5);
  EXPECT_EQ(info.reserved, 9);
  EXPECT_EQ(info.timeout, 1000);
  EXPECT_EQ(info.tx_max_payload, 512);
  EXPECT_EQ(info.rx_max_payload, 1024);
  EXPECT_EQ(info.encode(), raw);
  // A short record leaves the later fields zero.
  LINKWIRE_INFO_T short_info = LINKWIRE_INFO_T::decode(ByteView(raw).first(3));
  // Three bytes end in the middle of idVendor: its low byte 0x34 is kept and the absent high byte
  // counts as zero.
  EXPECT_EQ(short_info.idVendor, 0x34);
  EXPECT_EQ(short_info.timeout, 0);
}

}  // namespace
}  // namespace vrdl

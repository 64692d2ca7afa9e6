// The download-mode records: byte images of the commands as they go on the
// wire, range checks of the fields, and the judging of responses.
#include "cmdlane/cmdlane_defs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "core/error.h"
#include "testkit/thrown.h"

namespace vrdl {
namespace {

// Copies the encoded record into Bytes, so that it compares directly with the expected wire bytes
// in the tables below.
Bytes image(const CMDLANE_CMD_PACKET_T& p) {
  auto b = p.encode();
  return Bytes(b.begin(), b.end());
}

using testkit::expect_error;

TEST(CmdlaneCommandCodes, LettersAndWireBytes) {
  struct Case {
    std::uint16_t code;
    const char* letters;
    std::uint8_t lo, hi;  // as they go on the wire
    int feature_bit;
  };
  // A code goes out low byte first, so its letters appear reversed on the wire: "mr" is 0x6D72 and
  // leaves as 72 6D. The row order matters too, because the loop matches row i with
  // VRDL_COMMANDS[i].
  const Case cases[] = {
      {VRDL_GET_COMMAND_FEATURE, "fg", 0x67, 0x66, -1}, {VRDL_REPORT_DEVICE_INFO, "ir", 0x72, 0x69, 1},
      {VRDL_READ_MEMORY, "mr", 0x72, 0x6D, 2},          {VRDL_WRITE_MEMORY, "mw", 0x77, 0x6D, 3},
      {VRDL_INIT_STORAGE, "si", 0x69, 0x73, 4},         {VRDL_SET_STORAGE_CLK, "cs", 0x73, 0x63, 5},
      {VRDL_READ_STORAGE_INFO, "xr", 0x72, 0x78, 14},   {VRDL_STORAGE_IOCTL, "is", 0x73, 0x69, 6},
      {VRDL_READ_STORAGE_CHIPID, "cr", 0x72, 0x63, 7},  {VRDL_READ_STORAGE, "sr", 0x72, 0x73, 8},
      {VRDL_WRITE_STORAGE, "sw", 0x77, 0x73, 9},        {VRDL_ERASE_STORAGE, "se", 0x65, 0x73, 10},
      {VRDL_CALL_FUNCTION, "fc", 0x63, 0x66, 11},       {VRDL_REPORT_RESULT, "rr", 0x72, 0x72, 12},
      {VRDL_SWITCH_FUNCTION, "fs", 0x73, 0x66, 13},     {VRDL_TRANSACTION_FINISH, "fa", 0x61, 0x66, 15},
  };
  // This must stop the test when it fails, since the loop uses the table's length to index
  // VRDL_COMMANDS. It also makes a command added without a row here fail.
  ASSERT_EQ(std::size(cases), VRDL_COMMANDS.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.letters);
    EXPECT_EQ(VRDL_COMMANDS[i], c.code);  // definition order
    EXPECT_EQ(cmdlane_command_name(c.code), c.letters);
    CMDLANE_CMD_PACKET_T p;
    p.vrdl_cmd = c.code;
    const Bytes b = image(p);
    EXPECT_EQ(b[0], c.lo);
    EXPECT_EQ(b[1], c.hi);
    EXPECT_EQ(cmdlane_feature_bit(c.code), c.feature_bit);
  }
  // An unknown code is named by its four hex digits and has feature bit -1, the same value that
  // "fg" gives, so -1 alone does not mark a code as unknown.
  EXPECT_EQ(cmdlane_command_name(0x0001), "0x0001");
  EXPECT_EQ(cmdlane_feature_bit(0x0001), -1);
}

// The record is 16 bytes, all little-endian: code (2), parameter (2), data length (4), data
// address (4) and reserved (4). In the erase example 65 73 is the code, 02 00 the partition, 00 80
// 00 00 the length 0x8000 and 00 10 00 00 the address 0x1000.
TEST(CmdlaneCommandPacket, ByteImagesOfTheWorkedExamples) {
  struct Case {
    const char* what;
    CMDLANE_CMD_PACKET_T packet;
    Bytes wire;
  };
  const Case cases[] = {
      {"read 0x100 bytes of memory at 0x10000", cmdlane_command(VRDL_READ_MEMORY, 0, 0x100, 0x10000),
       {0x72, 0x6D, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"erase 0x8000 bytes at 0x1000 of partition 2", cmdlane_command(VRDL_ERASE_STORAGE, 2, 0x8000, 0x1000),
       {0x65, 0x73, 0x02, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"finish type 1, parameter 0", cmdlane_command(VRDL_TRANSACTION_FINISH, 1, 0, 0),
       {0x61, 0x66, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"storage clock 50", cmdlane_command(VRDL_SET_STORAGE_CLK, 0, 0, 50),
       {0x73, 0x63, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x32, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"2-byte command-feature bitmap", cmdlane_command(VRDL_GET_COMMAND_FEATURE, 0, 2, 0),
       {0x67, 0x66, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"first 2048-byte chunk of a storage write to type 1 at 0x10000",
       cmdlane_command(VRDL_WRITE_STORAGE, 1, 2048, 0x10000),
       {0x77, 0x73, 0x01, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"largest values of every field", cmdlane_command(0xFFFF, 0xFFFF, 0xFFFFFFFFu, 0xFFFFFFFFull),
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(image(c.packet), c.wire);
    // Decoding the same bytes must give back an equal packet, so a field that encode and decode
    // place differently is caught even where one of them matches the table.
    EXPECT_EQ(CMDLANE_CMD_PACKET_T::decode(c.wire), c.packet);
  }
  EXPECT_EQ(image(CMDLANE_CMD_PACKET_T{}), Bytes(16, 0));
}

TEST(CmdlaneCommandPacket, DecodeNeedsSixteenBytesAndKeepsReservedBytes) {
  Bytes wire(16, 0);
  // Byte 12 is the first one after the address field, so it has to turn up as reserved[0].
  wire[12] = 0x9C;
  EXPECT_EQ(CMDLANE_CMD_PACKET_T::decode(wire).reserved[0], 0x9C);
  // One byte less than a record must throw instead of giving a partly filled packet.
  wire.resize(15);
  EXPECT_EQ(expect_error([&] { CMDLANE_CMD_PACKET_T::decode(wire); }).kind(), "IndexError");
}

TEST(CmdlaneCommandPacket, OutOfRangeValuesFailNamingCommandAndField) {
  // Each value would otherwise be cut to its field's width, turning the
  // command into another one.
  struct Case {
    const char* what;
    std::function<void(CMDLANE_CMD_PACKET_T&)> set;
    std::string text;
  };
  // The 4 GiB + 16 row shows the danger: 4294967312 cut to 32 bits is 16, an address that looks
  // perfectly valid.
  const Case cases[] = {
      {"negative length", [](auto& p) { p.set_data_length(-1); },
       "VRDL command mr: data_length -1 is out of range (0..4294967295)"},
      {"length of 4 GiB", [](auto& p) { p.set_data_length(std::size_t{1} << 32); },
       "VRDL command mr: data_length 4294967296 is out of range (0..4294967295)"},
      {"address of 4 GiB + 16", [](auto& p) { p.set_data_address((1ll << 32) + 16); },
       "VRDL command mr: data_address 4294967312 is out of range (0..4294967295)"},
      {"negative address", [](auto& p) { p.set_data_address(-4); },
       "VRDL command mr: data_address -4 is out of range (0..4294967295)"},
      {"parameter of 17 bits", [](auto& p) { p.set_cmd_para(0x10000); },
       "VRDL command mr: cmd_para 65536 is out of range (0..65535)"},
      {"negative parameter", [](auto& p) { p.set_cmd_para(-1); },
       "VRDL command mr: cmd_para -1 is out of range (0..65535)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The starting record has a non-zero value in every field that a setter could spoil, so even a
    // bad value stored as 0 would show up in the comparison with the copy.
    CMDLANE_CMD_PACKET_T p = cmdlane_command(VRDL_READ_MEMORY, 7, 16, 0x100);
    const CMDLANE_CMD_PACKET_T before = p;
    const Error e = expect_error([&] { c.set(p); });
    EXPECT_EQ(std::string(e.what()), c.text);
    EXPECT_EQ(e.kind(), "ValueError");
    EXPECT_EQ(p, before);  // nothing of the bad value is kept
  }
  // The whole-record builder checks every field before it returns anything.
  EXPECT_EQ(std::string(expect_error([] { cmdlane_command(VRDL_ERASE_STORAGE, 70000, 1, 0); }).what()),
            "VRDL command se: cmd_para 70000 is out of range (0..65535)");
}

// The region check looks at the sum of address and length, which the checks of the single fields
// cannot do: both values may fit 32 bits while the end does not.
TEST(CmdlaneCommandPacket, ChunkedWriteRegionMustEndInsideTheAddressSpace) {
  EXPECT_NO_THROW(cmdlane_check_region(VRDL_WRITE_MEMORY, 0xFFFFF000u, 4096));  // last byte at 0xFFFFFFFF
  EXPECT_NO_THROW(cmdlane_check_region(VRDL_WRITE_STORAGE, 0, 0));
  // One byte more than the accepted case above: 0xFFFFF000 + 4097 puts the last byte at
  // 0x100000000.
  EXPECT_EQ(std::string(expect_error([] { cmdlane_check_region(VRDL_WRITE_MEMORY, 0xFFFFF000u, 4097); }).what()),
            "VRDL command mw: data_address 0xFFFFF000 with data_length 4097 ends beyond the 32-bit address space");
  EXPECT_EQ(std::string(expect_error([] { cmdlane_check_region(VRDL_WRITE_STORAGE, -1, 4); }).what()),
            "VRDL command sw: data_address -1 is out of range (0..4294967295)");
  // A region of 4 GiB from address 0 would end exactly at the top of the address space, but its
  // length does not fit the field, so the error names data_length and not the end of the region.
  EXPECT_EQ(std::string(expect_error([] { cmdlane_check_region(VRDL_WRITE_STORAGE, 0, std::size_t{1} << 32); }).what()),
            "VRDL command sw: data_length 4294967296 is out of range (0..4294967295)");
}

TEST(CmdlaneResponsePacket, JudgedOnMagicAndStatusOnly) {
  struct Case {
    Bytes wire;
    bool good;
    const char* text;
  };
  // The text shows the magic, the two reserved bytes and the status in decimal, so 0xAA reads as
  // 170 and the last number is the status.
  const Case cases[] = {
      {{0xAA, 0x00, 0x00, 0x00}, true, "(170, 0, 0, 0)"},
      {{0xAA, 0x12, 0x34, 0x00}, true, "(170, 18, 52, 0)"},  // reserved bytes are not examined
      {{0xAA, 0x00, 0x00, 0x01}, false, "(170, 0, 0, 1)"},
      {{0xAA, 0x00, 0x00, 0xFE}, false, "(170, 0, 0, 254)"},  // an unlisted status fails too
      {{0xAB, 0x00, 0x00, 0x00}, false, "(171, 0, 0, 0)"},
      {{0xAA, 0x00, 0x00}, false, "(170, 0, 0, 0)"},  // short: never good; the missing byte shows as 0
      {{}, false, "(0, 0, 0, 0)"},
      {{0xAA, 0x00, 0x00, 0x00, 0x05}, true, "(170, 0, 0, 0)"},  // only the first 4 bytes count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Judging has to look at the raw bytes: the three-byte answer decodes to the same text as a
    // good response, with its missing status shown as 0, and only its length gives it away.
    EXPECT_EQ(cmdlane_response_good(c.wire), c.good);
    EXPECT_EQ(CMDLANE_RESPONSE_PACKET_T::decode(c.wire).text(), c.text);
  }
  // A response that is built, not received, gets the magic and zeroed reserved bytes by itself;
  // only the status, here 5, is supplied.
  const auto made = CMDLANE_RESPONSE_PACKET_T::make(VRDL_STATUS_COMMAND_NOT_SUPPORT).encode();
  EXPECT_EQ(Bytes(made.begin(), made.end()), (Bytes{0xAA, 0x00, 0x00, 0x05}));
}

}  // namespace
}  // namespace vrdl

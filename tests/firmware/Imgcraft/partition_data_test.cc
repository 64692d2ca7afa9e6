#include "Imgcraft/partition_data.h"
#include "testkit/bytes.h"

#include <gtest/gtest.h>

#include <random>

#include "Checkmill/checkmill.h"
#include "image_reader.h"
#include "log_capture.h"

namespace vrdl {
namespace {

constexpr std::uint32_t kKey = 0x5A123456;

class PartitionDataTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(math_.Load_C_Lib(VRDL_BIN_DIR)); }

  // The scrambled form of `plain` (a whole number of units), made on a copy
  // by the math object alone.
  Bytes scrambled(Bytes plain, std::size_t unit) {
    EXPECT_EQ(plain.size() % unit, 0u);
    math_.Encrypt(plain, kKey, unit);
    return plain;
  }

  // Checks `out` as CRC-inserted `plain` in units of `unit`.
  void expect_crc_units(ByteView out, const Bytes& plain, std::size_t unit) {
    const auto units = imgread::split_crc_units(out, unit);
    ASSERT_EQ(units.size(), (plain.size() + unit - 1) / unit);
    Bytes joined;
    for (const auto& u : units) {
      EXPECT_EQ(u.stored_crc, crc16_itu(u.data));
      joined.insert(joined.end(), u.data.begin(), u.data.end());
    }
    Bytes filled = plain;
    filled.resize(units.size() * unit, 0);
    EXPECT_EQ(joined, filled);
  }

  LogCapture cap_;
  Numassist math_{cap_.log};
};

TEST_F(PartitionDataTest, InsertsACrcAfterEveryUnit) {
  const Bytes plain = testkit::noise(40, 1);
  const Bytes out = process_partition_data(math_, plain, 32, true, false, kKey);
  ASSERT_EQ(out.size(), 68u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), Bytes(plain.begin(), plain.begin() + 32));
  EXPECT_EQ(Bytes(out.begin() + 34, out.begin() + 42), Bytes(plain.begin() + 32, plain.end()));
  EXPECT_EQ(Bytes(out.begin() + 42, out.begin() + 66), Bytes(24, 0));
  expect_crc_units(out, plain, 32);
}

// The four kinds of data sent, by the two flags, for 100 bytes in units of
// 32 and for a boot partition's 512.
TEST_F(PartitionDataTest, FlagsSelectWhatIsSent) {
  struct Case {
    std::size_t n, unit;
    bool crc, encrypt;
    std::size_t sent;
  };
  const Case cases[] = {
      {100, 32, false, false, 100},   {100, 32, true, false, 136}, {100, 32, false, true, 128},
      {100, 32, true, true, 136},     {64, 32, false, true, 64},   {1000, 512, true, true, 1028},
      {1024, 512, false, true, 1024}, {0, 32, true, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.n << " bytes, unit " << c.unit << ", crc " << c.crc << ", scramble " << c.encrypt);
    const Bytes plain = testkit::noise(c.n, static_cast<std::uint32_t>(c.n + c.unit));
    const Bytes given = plain;
    const Bytes out = process_partition_data(math_, given, c.unit, c.crc, c.encrypt, kKey);
    EXPECT_EQ(given, plain);  // the caller's array is never changed
    ASSERT_EQ(out.size(), c.sent);
    // Data the caller keeps, read through a view, goes out the same way.
    EXPECT_EQ(process_partition_data(math_, ByteView(given), c.unit, c.crc, c.encrypt, kKey), out);
    EXPECT_EQ(given, plain);
    if (!c.crc && !c.encrypt) {
      EXPECT_EQ(out, plain);
    }
    if (c.crc && !c.encrypt) expect_crc_units(out, plain, c.unit);
    if (!c.crc && c.encrypt) {
      Bytes filled = plain;
      filled.resize(c.sent, 0);
      EXPECT_EQ(out, scrambled(filled, c.unit));
      if (c.n > 0) {
        EXPECT_NE(out, filled);
      }
    }
    if (c.crc && c.encrypt) {
      // Scrambled in units of the unit plus its two CRC bytes.
      const Bytes crc_only = process_partition_data(math_, plain, c.unit, true, false, kKey);
      EXPECT_EQ(out, scrambled(crc_only, c.unit + 2));
    }
  }
}

// A held rebuilt file may be named by two script lines: each must get the
// same data, so scrambling a whole number of units must not touch the
// array that was passed.
TEST_F(PartitionDataTest, HeldDataScrambledTwiceGivesTheSameResult) {
  const Bytes held = testkit::noise(64, 7);
  const Bytes first = process_partition_data(math_, held, 32, false, true, kKey);
  const Bytes second = process_partition_data(math_, held, 32, false, true, kKey);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, held);
}

TEST_F(PartitionDataTest, NeitherFlagHandsTheArrayBack) {
  Bytes data = testkit::noise(1000, 3);
  const auto* storage = data.data();
  const Bytes out = process_partition_data(math_, std::move(data), 32, false, false, kKey);
  EXPECT_EQ(out.data(), storage);
}

}  // namespace
}  // namespace vrdl

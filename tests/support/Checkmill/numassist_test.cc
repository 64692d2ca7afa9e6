// The math object: loading the native library and the CRCs through it.
#include "Checkmill/numassist.h"
#include "testkit/bytes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Checkmill/checkmill.h"
#include "fixture.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;
// Tests compare this with c_lib_file as text, so the joined path is normalised first; a doubled
// slash or a dot segment in kBinDir would otherwise make equal paths differ.
const std::string kLibFile = (fs::path(kBinDir) / "libnumassist.so").lexically_normal().string();

// Four spellings lead to the same library: the folder, the folder with a slash, the library
// itself, and a file that does not exist but whose parent is the folder.
TEST_F(MathObjectTest, LoadsFromAFolderOrFromAnyFilePathInIt) {
  for (const std::string& path : {kBinDir, kBinDir + "/", kLibFile, kBinDir + "/no-such-file.txt"}) {
    // A fresh object per path is needed because a loaded one accepts later loads without looking
    // at their path.
    Numassist m(log_);
    EXPECT_FALSE(m.loaded());
    EXPECT_EQ(m.c_lib_file, "libnumassist.so");
    EXPECT_TRUE(m.Load_C_Lib(path)) << path;
    EXPECT_TRUE(m.loaded());
    EXPECT_EQ(m.c_lib_file, kLibFile) << path;
    // A real CRC call shows that the library's functions are usable, which the loaded() flag alone
    // would not.
    EXPECT_EQ(m.crc8_maxim_c(as_bytes("123456789")), 0xA2);
  }
  EXPECT_NE(log_text().find(kLibFile), std::string::npos);  // the path is logged at debug level
}

TEST_F(MathObjectTest, MissingLibraryFailsAndALaterLoadMaySucceed) {
  // The folder has to exist: a path that is no folder is taken as a file and its parent is
  // searched, so "empty" would drop out of the expected path.
  fs::create_directory(dir_ / "empty");
  Error e = expect_error([&] { math_.Load_C_Lib((dir_ / "empty").string()); });
  EXPECT_STREQ(e.what(), "DLL OPEN FALID");
  EXPECT_EQ(e.kind(), "Exception");
  EXPECT_NE(log_text().find("C LIBRARY NOT EXIST!"), std::string::npos);
  EXPECT_FALSE(math_.loaded());
  EXPECT_EQ(math_.c_lib_file, (dir_ / "empty" / "libnumassist.so").string());

  // Nothing is computed without the library.
  for (auto* f : {+[](Numassist& m) { m.crc8_maxim_c(as_bytes("1")); },
                  +[](Numassist& m) { m.crc16_ccitt_c(as_bytes("1")); },
                  +[](Numassist& m) { m.crc16_itu_c(as_bytes("1")); },
                  +[](Numassist& m) { m.Insert_ITU_CRC16(as_bytes("1"), 1); },
                  +[](Numassist& m) {
                    // Two bytes with a unit of 2 form one whole block, so the arguments are valid
                    // and the missing library is the one reason left to fail.
                    Bytes b = {1, 2};
                    m.Encrypt(b, 1, 2);
                  },
                  +[](Numassist& m) { m.codecs(); }}) {
    Error u = expect_error([&] { f(math_); });
    EXPECT_NE(std::string(u.what()).find("not loaded"), std::string::npos) << u.what();
  }

  // A second failure forms its path afresh from the bare file name.
  expect_error([&] { math_.Load_C_Lib((dir_ / "other-missing.so").string()); });
  // The name given is no folder, so its parent dir_ is searched. Building on the c_lib_file of the
  // first failure would have left "empty" in this path.
  EXPECT_EQ(math_.c_lib_file, (dir_ / "libnumassist.so").string());

  EXPECT_TRUE(math_.Load_C_Lib(kBinDir));
  EXPECT_TRUE(math_.loaded());
  EXPECT_EQ(math_.crc16_ccitt_c(as_bytes("123456789")), 0x31C3);
}

TEST_F(MathObjectTest, UnloadableFileGivesTheLoadersErrorAndStaysUnloaded) {
  // The file exists under the expected name, so the "not exist" branch is passed and the error
  // comes from the dynamic loader, with kind OSError instead of Exception.
  testkit::write_text(dir_ / "libnumassist.so", "not a shared object");
  Error e = expect_error([&] { math_.Load_C_Lib(dir_.path().string()); });
  EXPECT_EQ(e.kind(), "OSError");
  EXPECT_NE(std::string(e.what()).find("libnumassist.so"), std::string::npos) << e.what();
  EXPECT_FALSE(math_.loaded());
  EXPECT_TRUE(math_.Load_C_Lib(kBinDir));
  EXPECT_TRUE(math_.loaded());
}

TEST_F(MathObjectTest, SecondLoadChangesNothing) {
  load();
  // This path would throw on an unloaded object; returning true shows that the load is skipped
  // once a library is held.
  EXPECT_TRUE(math_.Load_C_Lib((dir_ / "nothing-here").string()));
  EXPECT_EQ(math_.c_lib_file, kLibFile);
  EXPECT_TRUE(math_.loaded());
}

TEST_F(MathObjectTest, CrcCheckValuesAndLengths) {
  load();
  const ByteView digits = as_bytes("123456789");
  EXPECT_EQ(math_.crc8_maxim_c(digits), 0xA2);
  EXPECT_EQ(math_.crc16_ccitt_c(digits), 0x31C3);
  EXPECT_EQ(math_.crc16_itu_c(digits), 0xF689);
  EXPECT_EQ(math_.crc16_itu_c(as_bytes("abc")), 0x865B);
  // With no data the start value 0xFFFF comes back; being all ones, it is unchanged by bit
  // reversal and byte swap.
  EXPECT_EQ(math_.crc16_itu_c({}), 0xFFFF);
  // 0 covers all of the data; any other length a prefix.
  EXPECT_EQ(math_.crc16_ccitt_c(digits, 0), 0x31C3);
  EXPECT_EQ(math_.crc16_ccitt_c(as_bytes("abcdef"), 3), 0x9DD6);
  EXPECT_EQ(math_.crc8_maxim_c(as_bytes("abcdef"), 3), 0xA9);

  // The unary plus turns each captureless lambda into a plain function pointer, giving the list
  // one element type. Length 10 is one past the nine digits and must be refused before any byte is
  // read.
  for (auto* f : {+[](Numassist& m, ByteView d) { m.crc8_maxim_c(d, 10); },
                  +[](Numassist& m, ByteView d) { m.crc16_ccitt_c(d, 10); },
                  +[](Numassist& m, ByteView d) { m.crc16_itu_c(d, 10); }}) {
    EXPECT_EQ(expect_error([&] { f(math_, digits); }).kind(), "IndexError");
  }
}

TEST_F(MathObjectTest, NativeCrcsEqualTheTableFunctionsAtEveryAlignmentAndTail) {
  load();
  const Bytes data = testkit::noise(4096 + 16, 7);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 1; n <= 80; ++n) lengths.push_back(n);
  for (std::size_t n : {127, 128, 129, 1000, 1023, 4096}) lengths.push_back(n);
  for (std::size_t start = 0; start < 8; ++start) {
    for (std::size_t n : lengths) {
      ByteView d = ByteView(data).subspan(start, n);
      ASSERT_EQ(math_.crc8_maxim_c(d), crc8_maxim(d, n)) << start << "+" << n;
      ASSERT_EQ(math_.crc16_ccitt_c(d), crc16_ccitt(d, n)) << start << "+" << n;
      ASSERT_EQ(math_.crc16_itu_c(d), crc16_itu(d)) << start << "+" << n;
    }
  }
}

TEST(NumassistNativeCrcs, RegisterValuesAndEmptyInput) {
  const auto* digits = reinterpret_cast<const std::uint8_t*>("123456789");
  EXPECT_EQ(CalCRC8_MAXIM(digits, 9), 0xA2);
  EXPECT_EQ(CalCRC16_CCITT(digits, 9), 0x31C3);
  // Reversing the 16 bits of 0x6F91 gives 0x89F6, and swapping its bytes gives 0xF689, the value
  // crc16_itu_c returns for the same digits.
  EXPECT_EQ(CalCRC16_ITU(digits, 9), 0x6F91);  // the MCRF4XX register, before reversal and swap
  // A length of zero or below counts as empty and yields the start value, so a null pointer is
  // acceptable here.
  EXPECT_EQ(CalCRC8_MAXIM(nullptr, 0), 0);
  EXPECT_EQ(CalCRC16_CCITT(digits, -1), 0);
  EXPECT_EQ(CalCRC16_ITU(digits, 0), 0xFFFF);
}

TEST(NumassistGenerators, PureAndInRange) {
  // Negative seeds matter because a 32-bit key is cast to int: any key with its top bit set
  // arrives as a negative number.
  for (int s : {0, 1, -1, 0x12345678, INT32_MIN}) {
    EXPECT_EQ(Gen_Code8(s), Gen_Code8(s));
    EXPECT_GE(Gen_Code8(s), 0);
    EXPECT_LE(Gen_Code8(s), 255);
    EXPECT_EQ(Gen_Code32(s, 0x5A), Gen_Code32(s, 0x5A));
    EXPECT_NE(Gen_Code32(s, 0x5A), Gen_Code32(s, 0x5B));  // the plain byte drives the chain
  }
}

}  // namespace
}  // namespace vrdl

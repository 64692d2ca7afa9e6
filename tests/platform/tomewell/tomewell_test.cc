// libTomewell.so through its C ABI, on packages built by vrdl-pack: the
// checks on open, inner-file reads and the in-memory overlay, and the sink.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <climits>
#include <cstring>
#include <functional>

#include "packkit/packkit.h"
#include "testkit/bytes.h"
#include "testkit/tempdir.h"

namespace vrdl {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using packkit::tomewell;
using ::testing::HasSubstr;

using vrdl::testkit::pattern;

// Each test gets its own folder and a newly built package, so damage or additions in one test
// cannot reach another.
class TomewellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 5000 bytes allow reads in the middle and across the end, while the five bytes of five.bin do
    // not fill a multiple of 4 and so show the effect of alignment.
    app_ = pattern(5000);
    package_ = packkit::build_package(dir_.path(), json::parse(R"({
                  "label": "demo", "tables": {"CHIP_NAME": [["KMV4410"]]},
                  "files": [{"path": "app.bin"}, {"path": "five.bin"}]})"),
                                      {{"app.bin", app_}, {"five.bin", to_bytes("12345")}});
  }

  // Opens the package; returns the library's result and keeps the record.
  int open(const fs::path& p, Bytes& record, Bytes& buffer) {
    // A new record each time, so nothing from an earlier open is carried over. The result is the
    // image's length on success and otherwise an error code.
    record = packkit::fresh_record();
    buffer.assign(TOMEWELL_DB_BUFFER_SIZE, 0);
    return tomewell().open(p.c_str(), buffer.data(), record.data());
  }

  testkit::TempDir dir_;
  Bytes app_;
  fs::path package_;
};

TEST_F(TomewellTest, OpenGivesTheImageAndFillsTheRecord) {
  Bytes record, buffer;
  int n = open(package_, record, buffer);
  // The image is read from the package through SQLite directly, so the library's answer is
  // compared with something it did not produce.
  Bytes image = packkit::read_image(package_);
  ASSERT_EQ(n, static_cast<int>(image.size()));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), buffer.begin()));
  // The record begins with a text that ends in a zero byte, made of a fixed prefix and the
  // manifest's label.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data())), "VRFWPKG1:demo");
  EXPECT_EQ(tomewell().close(record.data()), 0);
  EXPECT_EQ(tomewell().close(record.data()), TOMEWELL_ERR_IMAGE);  // released once
}

// Each damage is refused on open with its code and a reason on the sink, and
// the record is left as it was.
TEST_F(TomewellTest, OpenRefusesDamagedPackages) {
  struct Case {
    const char* what;
    // Receives a private copy of the package to spoil. Most cases return the same path, but
    // "missing file" returns one that does not exist.
    std::function<fs::path(const fs::path&)> damage;  // returns the path to open
    int code;
    const char* reason;
  };
  // Turns one SQL statement into a damage function. Only the pointer is captured, which is enough
  // because the statements are string literals.
  auto sql = [](const char* s) {
    return [s](const fs::path& p) {
      packkit::exec_sql(p, s);
      return p;
    };
  };
  // The expected code tells which stage refuses: a header that is absent or wrong gives
  // TOMEWELL_ERR_FORMAT, an image that does not fit its header gives TOMEWELL_ERR_DATABASE, and a
  // path that cannot be opened gives TOMEWELL_ERR_OPEN. The length 1048577 is one more than the
  // largest allowed.
  const Case cases[] = {
      {"bad magic", sql("UPDATE package_header SET magic = 'SOMETHING-ELSE'"), TOMEWELL_ERR_FORMAT, "wrong magic"},
      {"format version", sql("UPDATE package_header SET format_version = 2"), TOMEWELL_ERR_FORMAT, "version 2"},
      {"two header rows", sql("INSERT INTO package_header SELECT * FROM package_header"), TOMEWELL_ERR_FORMAT,
       "more than one row"},
      {"no header", sql("DROP TABLE package_header"), TOMEWELL_ERR_FORMAT, "not a package file"},
      {"image above 1 MiB", sql("UPDATE package_header SET image_length = 1048577"), TOMEWELL_ERR_FORMAT,
       "outside 1 to 1048576"},
      {"truncated image",
       [](const fs::path& p) {
         Bytes img = packkit::read_image(p);
         img.resize(img.size() / 2);
         // The header must keep the old length. With fix_header it would match the shortened
         // image, and the length check would have nothing to find.
         packkit::replace_image(p, img, /*fix_header=*/false);
         return p;
       },
       TOMEWELL_ERR_DATABASE, "the header says"},
      {"flipped image byte",
       [](const fs::path& p) {
         Bytes img = packkit::read_image(p);
         // One changed bit leaves the length right, so only the CRC-32 can reveal it.
         img[img.size() / 2] ^= 0x40;
         packkit::replace_image(p, img, /*fix_header=*/false);
         return p;
       },
       TOMEWELL_ERR_DATABASE, "CRC-32 mismatch"},
      {"no image row", sql("DELETE FROM package_image"), TOMEWELL_ERR_DATABASE, "no database image"},
      {"missing file", [](const fs::path& p) { return p.parent_path() / "nope.pkg"; }, TOMEWELL_ERR_OPEN,
       "cannot open"},
      {"not SQLite",
       [](const fs::path& p) {
         // The file exists and can be read but holds no database, so the expected code is the
         // format error and not the open error.
         testkit::write_text(p, std::string(8192, 'x'));
         return p;
       },
       TOMEWELL_ERR_FORMAT, "not a package file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path copy = dir_ / "copy.pkg";
    // The copy keeps one name for all cases, so it is overwritten to remove the previous case's
    // damage.
    fs::copy_file(package_, copy, fs::copy_options::overwrite_existing);
    fs::path target = c.damage(copy);
    // Created after the damage is done, so the single message expected below comes from the open.
    packkit::SinkCapture sink;
    Bytes record, buffer;
    EXPECT_EQ(open(target, record, buffer), c.code);
    EXPECT_EQ(record, packkit::fresh_record());
    // An assertion that ends the test, because the next lines use messages()[0].
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].level, 1);
    EXPECT_EQ(sink.messages()[0].device_index, -1);
    EXPECT_THAT(sink.messages()[0].text, HasSubstr(c.reason));
  }
}

TEST_F(TomewellTest, OpenChecksTheFixedWordsAndArguments) {
  Bytes record = packkit::fresh_record(), buffer(TOMEWELL_DB_BUFFER_SIZE);
  packkit::SinkCapture sink;
  // Byte 4 is the first of the second fixed word, so the first word is still right and both have
  // to be checked.
  record[4] ^= 1;
  EXPECT_EQ(tomewell().open(package_.c_str(), buffer.data(), record.data()), TOMEWELL_ERR_IMAGE);
  EXPECT_THAT(sink.text(), HasSubstr("fixed words"));
  // A valid record again, so that the null pointer is the only thing wrong in each call below.
  record = packkit::fresh_record();
  EXPECT_EQ(tomewell().open(nullptr, buffer.data(), record.data()), TOMEWELL_ERR_ARGUMENT);
  EXPECT_EQ(tomewell().open(package_.c_str(), nullptr, record.data()), TOMEWELL_ERR_ARGUMENT);
  EXPECT_EQ(tomewell().open(package_.c_str(), buffer.data(), nullptr), TOMEWELL_ERR_ARGUMENT);
}

TEST_F(TomewellTest, ReadsInnerFilesInPieces) {
  Bytes record, buffer;
  ASSERT_GT(open(package_, record, buffer), 0);
  const auto& lib = tomewell();
  // The 0xAA filling marks bytes that a read has not touched. The buffer is larger than app.bin,
  // so writing past the data would be visible.
  Bytes out(8000, 0xAA);

  EXPECT_EQ(lib.read(record.data(), "app.bin", 0, static_cast<int>(out.size()), out.data(), 1), 5000);
  EXPECT_TRUE(std::equal(app_.begin(), app_.end(), out.begin()));
  EXPECT_EQ(out[5000], 0xAA);  // nothing written past the data with align 1

  std::fill(out.begin(), out.end(), 0xAA);
  EXPECT_EQ(lib.read(record.data(), "app.bin", 4000, 100, out.data(), 1), 100);
  EXPECT_TRUE(std::equal(app_.begin() + 4000, app_.begin() + 4100, out.begin()));
  EXPECT_EQ(out[100], 0xAA);
  // Only 5000 - 4990 = 10 bytes are left, and the count says so. Starting exactly at the end, on
  // the next line, gives 0 and is no error.
  EXPECT_EQ(lib.read(record.data(), "app.bin", 4990, 100, out.data(), 1), 10);
  EXPECT_EQ(lib.read(record.data(), "app.bin", 5000, 100, out.data(), 1), 0);
  EXPECT_EQ(lib.read(record.data(), "app.bin", 0, 0, out.data(), 1), 0);
  // A missing file also gives 0, so the return value alone does not tell it from an empty file or
  // the end of one.
  EXPECT_EQ(lib.read(record.data(), "missing.bin", 0, 100, out.data(), 1), 0);

  // align 4: the count stays 5, the rest of the last unit is zeroed.
  std::fill(out.begin(), out.end(), 0xAA);
  // 5 bytes rounded up to a multiple of 4 make 8, so bytes 5 to 7 become zero and byte 8 keeps its
  // mark.
  EXPECT_EQ(lib.read(record.data(), "five.bin", 0, 100, out.data(), 4), 5);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 5), "12345");
  EXPECT_EQ(out[5], 0);
  EXPECT_EQ(out[7], 0);
  EXPECT_EQ(out[8], 0xAA);
  EXPECT_EQ(lib.read(record.data(), "five.bin", 0, 6, out.data(), 4), 5);  // zeroing stays within size

  // Bad arguments give a negative code, which keeps them apart from the 0 of an empty read.
  EXPECT_EQ(lib.read(record.data(), "app.bin", -1, 10, out.data(), 1), TOMEWELL_ERR_ARGUMENT);
  EXPECT_EQ(lib.read(record.data(), "app.bin", 0, -1, out.data(), 1), TOMEWELL_ERR_ARGUMENT);
  EXPECT_EQ(lib.read(record.data(), "app.bin", 0, 10, out.data(), 0), TOMEWELL_ERR_ARGUMENT);
  EXPECT_EQ(lib.read(record.data(), nullptr, 0, 10, out.data(), 1), TOMEWELL_ERR_ARGUMENT);
  EXPECT_EQ(lib.read(record.data(), "app.bin", 0, 10, nullptr, 1), TOMEWELL_ERR_ARGUMENT);

  // The changes are made on copies, so `record` stays open and usable for the close below.
  Bytes wrong = record;
  wrong[0] ^= 1;
  EXPECT_EQ(lib.read(wrong.data(), "app.bin", 0, 10, out.data(), 1), TOMEWELL_ERR_IMAGE);
  // The fixed words are intact here, so the record is refused for its token alone.
  Bytes forged = record;
  forged[268] ^= 1;  // the process token
  EXPECT_EQ(lib.read(forged.data(), "app.bin", 0, 10, out.data(), 1), TOMEWELL_ERR_IMAGE);

  lib.close(record.data());
  EXPECT_EQ(lib.read(record.data(), "app.bin", 0, 10, out.data(), 1), TOMEWELL_ERR_IMAGE);
}

// A small read deep inside a large inner file costs far less memory than the
// file: the package is read in pieces, not loaded whole.
TEST_F(TomewellTest, ReadDoesNotLoadTheWholeFile) {
  // 16u << 20 is 16777216 bytes, so the bound of big / 4 below is 4194304, far more than a read in
  // pieces needs and far less than the file.
  const std::size_t big = 16u << 20;
  fs::path pkg = packkit::build_package(dir_ / "big", json::parse(R"({"files": [{"path": "big.bin"}]})"),
                                        {{"big.bin", pattern(big, 3)}});
  Bytes record, buffer;
  ASSERT_GT(open(pkg, record, buffer), 0);
  Bytes out(16);
  sqlite3_int64 current = 0, high = 0;
  // The last argument 1 resets the high-water mark to the present use, so the second call reports
  // the peak since this point. The counters belong to one loaded copy of SQLite, so the measure
  // depends on the library sharing it with this test.
  sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &high, 1);
  ASSERT_EQ(tomewell().read(record.data(), "big.bin", static_cast<int>(big - 64), 16, out.data(), 1), 16);
  sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &high, 0);
  Bytes expect = pattern(big, 3);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), expect.begin() + static_cast<long>(big - 64)));
  EXPECT_LT(high, static_cast<sqlite3_int64>(big / 4));
  tomewell().close(record.data());
}

TEST_F(TomewellTest, AddedFilesLiveInMemoryOnly) {
  // Kept for the last check, which shows that nothing added here reached the package file.
  Bytes before = testkit::read_bytes(package_);
  Bytes record, buffer;
  ASSERT_GT(open(package_, record, buffer), 0);
  const auto& lib = tomewell();
  Bytes out(100);

  Bytes fresh = to_bytes("fresh data");
  EXPECT_EQ(lib.add(record.data(), "new.bin", fresh.data(), static_cast<int>(fresh.size())), 10);
  EXPECT_EQ(lib.read(record.data(), "new.bin", 0, 100, out.data(), 1), 10);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 10), "fresh data");
  // From offset 6 of 10 bytes, 4 remain: added files follow the same rules at their end as
  // packaged ones.
  EXPECT_EQ(lib.read(record.data(), "new.bin", 6, 100, out.data(), 1), 4);

  // An added file takes the place of the package's own.
  EXPECT_EQ(lib.add(record.data(), "five.bin", fresh.data(), 3), 3);
  // The count is 3 and not 5, so the added content replaces the packaged file whole and is not
  // laid over its first bytes.
  EXPECT_EQ(lib.read(record.data(), "five.bin", 0, 100, out.data(), 1), 3);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 3), "fre");
  // A null pointer is accepted when the size is 0, while the same pointer with size 5 is an
  // argument error below.
  EXPECT_EQ(lib.add(record.data(), "empty.bin", nullptr, 0), 0);
  EXPECT_EQ(lib.read(record.data(), "empty.bin", 0, 100, out.data(), 1), 0);
  EXPECT_EQ(lib.add(record.data(), "x", nullptr, 5), TOMEWELL_ERR_ARGUMENT);
  EXPECT_EQ(lib.add(record.data(), "x", fresh.data(), -1), TOMEWELL_ERR_ARGUMENT);

  // Another open of the same file sees the package as built.
  Bytes record2, buffer2;
  // The first record is still open at this point, so this shows that added files belong to a
  // record and not to the package's path.
  ASSERT_GT(open(package_, record2, buffer2), 0);
  EXPECT_EQ(lib.read(record2.data(), "new.bin", 0, 100, out.data(), 1), 0);
  EXPECT_EQ(lib.read(record2.data(), "five.bin", 0, 100, out.data(), 1), 5);
  lib.close(record2.data());
  lib.close(record.data());
  // Closing ends the record's use for adding too, not just for reading.
  EXPECT_EQ(lib.add(record.data(), "late.bin", fresh.data(), 1), TOMEWELL_ERR_IMAGE);
  EXPECT_EQ(testkit::read_bytes(package_), before);
}

TEST(TomewellMemCmp, ComparesAsDocumented) {
  struct Case {
    const char* a;
    const char* b;
    int size;
    int ignore_case;
    int expect;
  };
  // Results are -1, 0 or 1. 'A' is 65 and 'a' is 97, so "ABC" sorts first unless case is ignored.
  // "abX" and "abY" are equal over 2 bytes, and a size of zero or less compares nothing. The last
  // case needs unsigned bytes: 0xff is 255 and greater than 1, but as a signed char it would be -1
  // and smaller.
  const Case cases[] = {
      {"abc", "abc", 3, 0, 0},  {"abc", "abd", 3, 0, -1}, {"abd", "abc", 3, 0, 1},
      {"ABC", "abc", 3, 0, -1}, {"ABC", "abc", 3, 1, 0},  {"abX", "abY", 2, 0, 0},
      {"a", "b", 0, 0, 0},      {"a", "b", -5, 0, 0},     {"\xff", "\x01", 1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(tomewell().memcmp(reinterpret_cast<const std::uint8_t*>(c.a),
                                reinterpret_cast<const std::uint8_t*>(c.b), c.size, c.ignore_case),
              c.expect);
  }
  // A null pointer gives a value outside -1 to 1, so it cannot be taken for the result of a
  // comparison.
  EXPECT_EQ(tomewell().memcmp(nullptr, reinterpret_cast<const std::uint8_t*>("a"), 1, 0), INT32_MIN);
}

TEST(TomewellTempPath, EndsWithSeparator) {
  std::string dir = tomewell().temp_path();
  // back() on an empty string is undefined, so the test has to stop here if there is no path.
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_TRUE(fs::is_directory(dir));
}

TEST(TomewellSink, DeliversMessagesWithinTheirLength) {
  packkit::SinkCapture sink;
  const char* text = "status line and more";
  // 11 is the length of "status line", so the rest of the text must not arrive.
  EXPECT_EQ(tomewell().show(2, 3, text, 11), 0);
  EXPECT_EQ(tomewell().show(3, 0, "short", 100), 0);  // stops at the terminating zero
  // A null text is delivered as an empty message and not dropped, whatever length is given.
  EXPECT_EQ(tomewell().show(1, 0, nullptr, 4), 0);
  auto m = sink.messages();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].level, 2);
  EXPECT_EQ(m[0].device_index, 3);
  EXPECT_EQ(m[0].text, "status line");
  EXPECT_EQ(m[1].text, "short");
  EXPECT_EQ(m[2].text, "");
}

TEST(TomewellSink, DefaultWritesLinesToStandardError) {
  // Null callbacks select the library's own output. This is also the state that SinkCapture leaves
  // behind when it is destroyed.
  tomewell().set_sink(nullptr, nullptr, nullptr);
  ::testing::internal::CaptureStderr();
  tomewell().show(2, 1, "hello", 5);
  tomewell().progress(1, 42);
  std::string err = ::testing::internal::GetCapturedStderr();
  // Level 2 appears as STATUS, and each call produces one complete line ending in a newline.
  EXPECT_EQ(err, "tomewell [STATUS] device 1: hello\ntomewell [PROGRESS] device 1: 42%\n");
}

}  // namespace
}  // namespace vrdl

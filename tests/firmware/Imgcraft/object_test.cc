// The firmware object's creation, reporting, math library and close.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "Imgcraft/run_duration.h"
#include "imgcraft_fixture.h"

namespace vrdl::imgtest {
namespace {

using ::testing::HasSubstr;
using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;

// A size that is already a whole number of units stays as it is, and 0 stays 0. With a unit of 32,
// 33 goes up to 64.
TEST(AlignSizeTest, RoundsUpToWholeUnits) {
  struct Case {
    std::size_t x, y, want;
  };
  for (const Case& c : {Case{0, 32, 0}, Case{32, 32, 32}, Case{33, 32, 64}, Case{33, 1, 33}, Case{1, 512, 512}})
    EXPECT_EQ(AlignSize(c.x, c.y), c.want) << c.x << " " << c.y;
  // A unit of 0 has no multiple to round to and is reported as an Error instead of reaching a
  // division.
  EXPECT_THROW(AlignSize(5, 0), Error);
}

TEST(RunDurationTest, WritesTheSpanAsHoursMinutesSecondsAndDays) {
  struct Case {
    Clock::duration d;
    const char* want;
  };
  // The fraction appears when there are microseconds to show, and then with six digits. Whole days
  // are split off first: 51 hours are 2 days and 3 hours, and a single day is written without the
  // plural.
  const Case cases[] = {
      {milliseconds(1500), "0:00:01.500000"},
      {hours(1) + minutes(2) + std::chrono::seconds(3), "1:02:03"},
      {hours(24) + std::chrono::seconds(5), "1 day, 0:00:05"},
      {hours(51) + minutes(4) + std::chrono::seconds(5), "2 days, 3:04:05"},
      {microseconds(7), "0:00:00.000007"},
      {Clock::duration::zero(), "0:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(run_duration_text(c.d), c.want);
  EXPECT_EQ(upper_hex(10), "A");
  EXPECT_EQ(upper_hex(0), "0");
}

class ObjectTest : public ImgcraftTest {};

// The package path is one that the test does not create, so construction must get by without
// opening it. The folder comes from the path's text alone.
TEST_F(ObjectTest, ConstructionSetsTheInitialAttributes) {
  BaseImgcraft o("/pkgs/a/fw.pkg", 3, *log_);
  EXPECT_EQ(o.fw, "/pkgs/a/fw.pkg");
  EXPECT_EQ(o.device_index, 3);
  EXPECT_EQ(o.temp_folder, "/pkgs/a");
  EXPECT_FALSE(o.lib_script);
  EXPECT_EQ(o.numassist, nullptr);
  EXPECT_FALSE(o.buffer);
  EXPECT_EQ(o.temp_buffer, Bytes(64, 0));
  EXPECT_EQ(std::get<long long>(o.upgrade_baudrate), 1000000);
  EXPECT_EQ(std::get<long long>(o.compress_unit), 16384);
  EXPECT_EQ(std::get<long long>(o.compress_reserved_size), 0);
  EXPECT_FALSE(o.compress_entry);
  EXPECT_FALSE(o.decompress_entry);
  EXPECT_EQ(o.package_id_dict.size(), 1u);
  EXPECT_EQ(o.package_id_dict.count("KMV4410"), 1u);
  EXPECT_EQ(o.chip_name, "RTQ");
  EXPECT_EQ(o.fw_compress_ratio, 1.0);
  EXPECT_EQ(o.system_file_name, "app.bin");
  EXPECT_EQ(o.tone_file_name, "sdfs.bin");
  EXPECT_EQ(o.param_file_name, "param.bin");
}

TEST_F(ObjectTest, RelativePackagePathGivesTheAbsoluteFolderOfConstruction) {
  fs::create_directories(dir_ / "work" / "pkgs");
  fs::path before = fs::current_path();
  // The working directory belongs to the whole process. It is put back before the checks, which
  // also shows that the folder was fixed at construction and is not worked out again when read.
  fs::current_path(dir_ / "work");
  BaseImgcraft o("pkgs/../pkgs/fw.pkg", 0, *log_);
  fs::current_path(before);
  // The working directory may be reported with symbolic links resolved, so the expected folder is
  // built from the canonical form of the temporary one.
  EXPECT_EQ(o.temp_folder, (fs::canonical(dir_.path()) / "work" / "pkgs").string());
  EXPECT_EQ(o.fw, "pkgs/../pkgs/fw.pkg");  // kept as given
  // A trailing slash does not make "a" the folder: it is taken as the package name, and its parent
  // is the result.
  EXPECT_EQ(BaseImgcraft("/pkgs/a/", 0, *log_).temp_folder, "/pkgs");
}

TEST_F(ObjectTest, ExceptWithEmptyTextReturnsTheCodeSilently) {
  auto o = object(dir_ / "fw.pkg");
  o->InitMaker(packkit::tomewell_path());
  packkit::SinkCapture sink;
  // The call asks for showing, yet an empty text means there is nothing to report: the code comes
  // back, nothing is thrown, and both the host and the log stay untouched.
  EXPECT_EQ(o->EXCEPT(-20, true, ""), -20);
  EXPECT_TRUE(sink.messages().empty());
  EXPECT_EQ(log_text(), "");
}

TEST_F(ObjectTest, ExceptShowsAtLogThenStatusAndRaises) {
  auto o = object(dir_ / "fw.pkg", 5);
  o->InitMaker(packkit::tomewell_path());
  packkit::SinkCapture sink;
  // The error carries the text alone, without the code -20.
  EXPECT_EQ(error_of([&] { o->EXCEPT(-20, true, "WRONG CONFIG_PATTERN"); }), "WRONG CONFIG_PATTERN");
  auto m = sink.messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].level, MSG_LOG);
  EXPECT_EQ(m[1].level, MSG_STATUS);
  for (const auto& msg : m) {
    EXPECT_EQ(msg.text, "WRONG CONFIG_PATTERN");
    EXPECT_EQ(msg.device_index, 5);
  }
  // Each of the two reports writes its own log record, so the same text is found on two lines.
  EXPECT_EQ(count_lines(log_text(), "WRONG CONFIG_PATTERN"), 2);

  // Without `show` only the MSG_LOG report reaches the host.
  EXPECT_THROW(o->EXCEPT(-160, false, "chip id"), Error);
  // The capture keeps what it already had: two messages from the first call and one from this.
  ASSERT_EQ(sink.messages().size(), 3u);
  EXPECT_EQ(sink.messages()[2].level, MSG_LOG);
}

// The host's sink is reached through the loaded library, so before InitMaker a report can go to
// the log alone and must not fail.
TEST_F(ObjectTest, ShowBeforeInitMakerWritesTheLogOnly) {
  packkit::SinkCapture sink;
  auto o = object(dir_ / "fw.pkg");
  o->SHOW(MSG_STATUS, "hello before init");
  EXPECT_TRUE(sink.messages().empty());
  EXPECT_EQ(count_lines(log_text(), "hello before init"), 1);
}

TEST_F(ObjectTest, ShowWritesItsLogRecordAtDebugLevel) {
  fs::path info_path = dir_ / "info.log";
  {
    // The inner scope ends the object and this logger before the file is read.
    Logger info_log(info_path.string(), CRITICAL, INFO);
    BaseImgcraft o((dir_ / "fw.pkg").string(), 0, info_log);
    o.SHOW(MSG_LOG, "only at debug");
  }
  EXPECT_EQ(count_lines(testkit::read_text(info_path), "only at debug"), 0);
  object(dir_ / "fw.pkg")->SHOW(MSG_LOG, "only at debug");
  EXPECT_EQ(count_lines(log_text(), "only at debug"), 1);
}

// Operations that the object calls on itself reach a subclass's version.
class RecordingObject : public BaseImgcraft {
 public:
  using BaseImgcraft::BaseImgcraft;
  void SHOW(int level, const std::string& log) override { shown.push_back(std::to_string(level) + " " + log); }
  std::vector<std::string> shown;
};

// Both reports must go through the virtual SHOW. The override stores them in order, the log level
// 1 before the status level 2, and EXCEPT still throws although nothing was really shown.
TEST_F(ObjectTest, ExceptReachesTheSubclassShow) {
  RecordingObject o((dir_ / "fw.pkg").string(), 0, *log_);
  EXPECT_THROW(o.EXCEPT(1, true, "boom"), Error);
  EXPECT_EQ(o.shown, (std::vector<std::string>{"1 boom", "2 boom"}));
}

TEST_F(ObjectTest, CloseLogsTheDurationOnceAndThenDoesNothing) {
  FakeClock fake;
  // The fake clock has to be in place before the object exists, because the start time is taken at
  // construction. Being declared earlier, it also outlives the object, whose destructor calls
  // close again.
  ScopedClock use(fake);
  auto o = object(dir_ / "fw.pkg", 10);
  fake.advance(milliseconds(1500));
  o->close();
  // The prefix is the device index in upper-case hexadecimal, so index 10 appears as A.
  EXPECT_EQ(count_lines(log_text(), "[A]: Take time: 0:00:01.500000"), 1);
  // Time moves on before the second close, so a repeated report would appear as another "Take
  // time" line.
  fake.advance(hours(1));
  o->close();
  o.reset();  // the destructor's close
  EXPECT_EQ(count_lines(log_text(), "Take time"), 1);
}

TEST_F(ObjectTest, DurationFollowsTheClockSeamNotTheWallClock) {
  // The duration is measured on the process clock, so that a change of the
  // wall clock during a run cannot give a negative or absurd duration.
  FakeClock fake;
  ScopedClock use(fake);
  auto o = object(dir_ / "fw.pkg", 0);
  fake.advance(hours(51) + minutes(4) + std::chrono::seconds(5));
  o->close();
  EXPECT_EQ(count_lines(log_text(), "[0]: Take time: 2 days, 3:04:05"), 1);
}

TEST_F(ObjectTest, CloseReleasesThePackageOnce) {
  fs::path pkg = testpkg::build_full_package(dir_.path());
  auto o = parsed(pkg);
  ASSERT_TRUE(o->buffer);
  ASSERT_TRUE(o->IsLoad);
  // This buffer is filled by hand so that close has something to release here.
  o->lfi_buf = Bytes(16);
  o->close();
  EXPECT_FALSE(o->buffer);
  EXPECT_FALSE(o->lfi_buf);
  EXPECT_FALSE(o->IsLoad);
  EXPECT_EQ(o->sql_conn, nullptr);
  EXPECT_NO_THROW(o->close());
  EXPECT_EQ(count_lines(log_text(), "Take time"), 1);
}

TEST_F(ObjectTest, LoadMathLibBindsTheLibraryCodecsOnce) {
  auto o = object(dir_ / "fw.pkg");
  o->InitMaker(packkit::tomewell_path());
  o->load_math_lib();
  ASSERT_NE(o->numassist, nullptr);
  EXPECT_EQ(o->compress_entry.name, "lib_entry1_c");
  EXPECT_EQ(o->decompress_entry.name, "lib_entry1_d");
  Numassist* first = o->numassist.get();
  o->compress_entry = SegmentCodec("rebound", [](std::uint8_t*, std::uint32_t*, const std::uint8_t*, int) { return 0; });
  o->load_math_lib();
  EXPECT_EQ(o->numassist.get(), first);
  EXPECT_EQ(o->compress_entry.name, "rebound");
}

TEST_F(ObjectTest, LoadMathLibBeforeInitMakerMakesNothingSoALaterCallWorks) {
  auto o = object(dir_ / "fw.pkg");
  EXPECT_THAT(error_of([&] { o->load_math_lib(); }), HasSubstr("InitMaker"));
  // No math object may be left behind by the failed call. An existing one makes load_math_lib
  // return without doing anything, so the call after InitMaker would bind no codecs.
  EXPECT_EQ(o->numassist, nullptr);
  o->InitMaker(packkit::tomewell_path());
  o->load_math_lib();
  ASSERT_NE(o->numassist, nullptr);
  EXPECT_TRUE(o->numassist->loaded());
  EXPECT_TRUE(o->compress_entry);
}

TEST_F(ObjectTest, MissingMathLibraryLeavesTheMathObjectAndUnboundCodecsThatThrow) {
  // The firmware-script library alone in a folder: no math library beside it.
  fs::path lone = dir_ / "lone";
  fs::create_directories(lone);
  // The math library is looked for beside the firmware-script library, so copying this one file to
  // an empty folder is enough to make it missing.
  fs::copy_file(packkit::tomewell_path(), lone / "libTomewell.so");
  auto o = object(dir_ / "fw.pkg");
  o->InitMaker((lone / "libTomewell.so").string());
  EXPECT_EQ(error_of([&] { o->load_math_lib(); }), "DLL OPEN FALID");
  // Unlike a call before InitMaker, this failure comes after the math object was made, so the
  // object stays and later calls do not try the library again.
  ASSERT_NE(o->numassist, nullptr);
  EXPECT_NO_THROW(o->load_math_lib());  // the math object is in place: nothing more happens
  EXPECT_FALSE(o->compress_entry);
  EXPECT_FALSE(o->decompress_entry);
  std::uint8_t dst[8];
  std::uint32_t cap = sizeof dst;
  const std::uint8_t src[1] = {1};
  // The name given to call appears in the message, which tells the caller which codec is unbound.
  // The plain call operator has no such name to report.
  EXPECT_THAT(error_of([&] { o->compress_entry.call("compress_entry", dst, &cap, src, 1); }),
              HasSubstr("compress_entry is not bound"));
  EXPECT_THAT(error_of([&] { o->decompress_entry(dst, &cap, src, 1); }), HasSubstr("not bound"));
  EXPECT_THAT(log_text(), HasSubstr("C LIBRARY NOT EXIST!"));
}

TEST_F(ObjectTest, InitMakerKeepsThePathAlsoWhenTheLibraryFails) {
  auto o = object(dir_ / "fw.pkg");
  std::string missing = (dir_ / "none.so").string();
  // The path is stored before the library is tried, so lib_script names the missing file even
  // though the call threw.
  EXPECT_EQ(error_of([&] { o->InitMaker(missing); }), "Library " + missing + " not exsit!");
  EXPECT_EQ(o->lib_script, missing);
  EXPECT_TRUE(o->InitMaker(packkit::tomewell_path()));
  // Once a library is loaded, InitMaker returns true without opening the new path. From then on
  // lib_script can name a file other than the one in use.
  EXPECT_TRUE(o->InitMaker(missing));  // loaded once; the path is still taken
  EXPECT_EQ(o->lib_script, missing);
}

}  // namespace
}  // namespace vrdl::imgtest

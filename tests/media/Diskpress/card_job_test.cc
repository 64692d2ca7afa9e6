// Card jobs against the recording card writer library: the calls of a good
// job in order, what lands in which sector, the size bands end to end, every
// failure with its code, messages and end-of-job call, and the reports with
// an empty text.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Diskpress/card_production.h"
#include "Diskpress/st_dbr.h"
#include "boot_sector.h"
#include "fake_volforge.h"
#include "stub_card.h"
#include "testkit/tempdir.h"

namespace vrdl {
namespace {

using testcard::StubPlan;

constexpr int kReserve = 61440;

// The first call, without a buffer, only returns the length of the record; the second fills a
// string of that length. The record is plain text, one line per library call, so whole jobs can be
// compared as strings.
std::string calls() {
  std::string out(static_cast<std::size_t>(fake_vf_calls(nullptr, 0)), '\0');
  fake_vf_calls(out.data(), static_cast<int>(out.size()));
  return out;
}

// nullopt means the sector was never written. That differs from a sector written with zeros, so
// comparing the result with Bytes(512, 0) also proves that the write took place.
std::optional<Bytes> sector(int n) {
  Bytes out(512);
  if (!fake_vf_sector(n, out.data())) return std::nullopt;
  return out;
}

// The last argument is the length of the text: status("Close disk") gives Py_ShowMessage(2, 0,
// "Close disk", 10). Type 2 is a status line, 3 an error and 4 a percentage without a text.
std::string status(const std::string& text) {
  return "Py_ShowMessage(2, 0, \"" + text + "\", " + std::to_string(text.size()) + ")\n";
}
std::string error(const std::string& text) {
  return "Py_ShowMessage(3, 0, \"" + text + "\", " + std::to_string(text.size()) + ")\n";
}
std::string progress(int percent) { return "Py_ShowMessage(4, " + std::to_string(percent) + ", NULL, 0)\n"; }
std::string write(int start, int count) {
  return "Py_DiskWrite(" + std::to_string(start) + ", " + std::to_string(count) + ")\n";
}
std::string job_end(int code) { return "Py_PyThreadExit(" + std::to_string(code) + ")\n"; }

const std::string kOpen = status("Opening disk") + "Py_OpenDisk()\n";

// The calls of a good job on a card of D = usable sectors with FAT size F
// and an image of S sectors.
std::string good_job(int fat, int image_sectors) {
  // The card is formatted before the image goes to sector 128, although that sector lies in front
  // of the FATs. With a FAT of 508 the two copies start at 61440 and 61948 and the root directory
  // at 62456.
  return kOpen + "Py_DiskRead(0, 1)\n" + write(0, 1) + write(kReserve, fat) + write(kReserve + fat, fat) +
         write(kReserve + 2 * fat, 16) + write(128, image_sectors) + status("Writing file") + progress(50) +
         "Py_CloseDisk()\n" + status("Close disk") + progress(100) + job_end(0);
}

class CardJobTest : public ::testing::Test {
 protected:
  // The library's record and settings outlast a test, so each one starts from a reset. That also
  // brings back the default capacity of 61440 + 131072 = 192512 sectors, on which the tests that
  // set none rely.
  CardJobTest() : log_path_(dir_ / "card.log"), log_(log_path_.string(), CRITICAL, DEBUG) { fake_vf_reset(); }

  // stderr is captured only around the job, and console_ is replaced on each run, so after a loop
  // it holds the last job's output. The plan is const, yet the job's final code can be read
  // afterwards through final_err_code.
  int run(const StubPlan& plan, const std::string& maker = FAKE_VOLFORGE) {
    testing::internal::CaptureStderr();
    int r = WriteCardFW("script.so", maker, "unused", "fw.pkg", testcard::stub_factory(log_, plan));
    console_ = testing::internal::GetCapturedStderr();
    return r;
  }
  std::string log_text() const { return testkit::read_text(log_path_); }

  testkit::TempDir dir_;
  std::filesystem::path log_path_;
  Logger log_;
  std::string console_;  // what WriteCardFW's own console logger wrote
};

TEST_F(CardJobTest, AGoodJobMakesTheLibraryCallsInOrder) {
  fake_vf_set_capacity(131072 + kReserve);
  StubPlan plan;
  EXPECT_EQ(run(plan), 0);
  EXPECT_EQ(calls(), good_job(508, 3));
  EXPECT_EQ(*plan.final_err_code, 0);
  EXPECT_EQ(console_.find("Write fail"), std::string::npos) << console_;
}

TEST_F(CardJobTest, AGoodJobWritesEachPartWhereItBelongsAndNothingElse) {
  fake_vf_set_capacity(131072 + kReserve);
  StubPlan plan;
  for (std::size_t i = 0; i < plan.image.size(); ++i) plan.image[i] = static_cast<std::uint8_t>(i * 13 + 1);
  ASSERT_EQ(run(plan), 0);

  auto dbr = sector(0);
  ASSERT_TRUE(dbr);
  ST_DBR::Image expected = make_dbr(2, 131072, 508).encode();
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), dbr->begin())) << "the read sector leaked into the record";
  testcard::BootSector boot = testcard::read_boot_sector(dbr->data());
  EXPECT_EQ(boot.total_sectors_32, 131072u);
  EXPECT_EQ(boot.fat_size_32, 508u);

  for (int s : {1, 64, 127}) EXPECT_FALSE(sector(s)) << "sector " << s << " was written";
  for (int k = 0; k < 3; ++k) {
    auto got = sector(128 + k);
    ASSERT_TRUE(got) << "image sector " << k;
    EXPECT_TRUE(std::equal(got->begin(), got->end(), plan.image.begin() + k * 512)) << "image sector " << k;
  }
  for (int s : {131, 30000, kReserve - 1}) EXPECT_FALSE(sector(s)) << "sector " << s << " was written";

  const Bytes fat_head = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
  for (int first : {kReserve, kReserve + 508}) {
    SCOPED_TRACE(first);
    auto head = sector(first);
    ASSERT_TRUE(head);
    EXPECT_TRUE(std::equal(fat_head.begin(), fat_head.end(), head->begin()));
    // After the first three 4-byte entries the FAT must be zero, which marks a cluster as free; an
    // old byte left here would make a cluster look used.
    EXPECT_TRUE(std::all_of(head->begin() + 12, head->end(), [](std::uint8_t b) { return b == 0; }));
    for (int s : {first + 1, first + 507}) EXPECT_EQ(sector(s), Bytes(512, 0)) << "FAT sector " << s;
  }
  for (int s = kReserve + 1016; s < kReserve + 1016 + 16; ++s)
    EXPECT_EQ(sector(s), Bytes(512, 0)) << "root sector " << s << " is not cleared";
  EXPECT_FALSE(sector(kReserve + 1016 + 16));
}

// The work buffer holds the last file read (and whatever preparing the
// package left) when the card is formatted: none of it may reach the boot
// record or the root directory.
TEST_F(CardJobTest, OldDataInTheWorkBufferReachesNeitherTheBootRecordNorTheRoot) {
  fake_vf_set_capacity(131072 + kReserve);
  StubPlan plan;
  plan.preparse = [](ClassCardProduction& card) {
    FileBuffer& b = *card.buffer;
    // The marks lie where leftovers would show: both ends of the first sector, and byte 8191, the
    // last of the 16 sectors (16 * 512 = 8192) written as the root directory. One lies 12 MiB in,
    // so the buffer must be larger than that.
    for (std::size_t at : {std::size_t{0}, std::size_t{511}, std::size_t{512}, std::size_t{4095}, std::size_t{4096},
                           std::size_t{8191}, std::size_t{12u << 20}, b.size() - 1})
      b[at] = 0xA5;
  };
  ASSERT_EQ(run(plan), 0);
  ST_DBR::Image expected = make_dbr(2, 131072, 508).encode();
  auto dbr = sector(0);
  ASSERT_TRUE(dbr);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), dbr->begin()));
  for (int s = kReserve + 1016; s < kReserve + 1016 + 16; ++s)
    EXPECT_EQ(sector(s), Bytes(512, 0)) << "root sector " << s;
}

TEST_F(CardJobTest, TheUsableSizeChoosesTheLayoutOrRefusesTheCard) {
  struct Case {
    long long usable;
    int fat;  // 0: refused
    std::string refusal;
  };
  // Both sides of each band edge. The FAT shrinks from 1016 to 510 at 262144 and from 4080 to 2044
  // at 2097152 because the clusters grow there and fewer need an entry. The upper limit, 67108864
  // sectors or 32 GiB, is itself refused. -61439 leaves a capacity of 1, the smallest that is
  // judged by its size, since 0 and below fail as no card.
  const Case cases[] = {
      {131071, 0, "diskCap is < 64M"}, {131072, 508, ""},   {262143, 1016, ""},
      {262144, 510, ""},               {2097151, 4080, ""}, {2097152, 2044, ""},
      {67108863, 65409, ""},           {67108864, 0, "diskCap is >32 G"}, {-61439, 0, "diskCap is < 64M"},
      {-1, 0, "diskCap is < 64M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "D " << c.usable);
    fake_vf_reset();
    fake_vf_set_capacity(static_cast<int>(c.usable + kReserve));
    int r = run(StubPlan{});
    if (c.fat) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(calls(), good_job(c.fat, 3));
    } else {
      EXPECT_EQ(r, -1);
      // Told twice: by the band check and again by the failure trap.
      EXPECT_EQ(calls(), kOpen + error(c.refusal) + error(c.refusal) + job_end(-116));
      EXPECT_NE(console_.find("Write fail: " + c.refusal), std::string::npos) << console_;
    }
  }
}

TEST_F(CardJobTest, EachFailureEndsTheJobWithItsCodeAndMessages) {
  // Each expected record is the beginning of a good job, up to the failing step, followed by the
  // messages and the end-of-job code of that failure.
  const std::string format_head = kOpen + "Py_DiskRead(0, 1)\n" + write(0, 1);
  const std::string formatted = format_head + write(kReserve, 508) + write(kReserve + 508, 508) +
                                write(kReserve + 1016, 16);
  struct Case {
    std::string name = {};
    int capacity = 131072 + kReserve;
    // Writes are counted from 1: boot record, first FAT, second FAT, root directory, image. 0
    // leaves every write good. The cases cover results that are too small (15 of 16) as well as
    // negative ones.
    int short_write = 0, short_result = 0;  // which write call comes back short, with what
    int close_result = 0;
    StubPlan plan = {};
    std::string expected_calls = {};
    std::string failure = {};
  };
  std::vector<Case> cases;
  auto add = [&cases](Case c) { cases.push_back(std::move(c)); };
  add({.name = "no card", .capacity = 0,
       .expected_calls = kOpen + error("Failed to open the disk") + job_end(-19),
       .failure = "Failed to open the disk"});
  add({.name = "negative capacity", .capacity = -5,
       .expected_calls = kOpen + error("Failed to open the disk") + job_end(-19),
       .failure = "Failed to open the disk"});
  // A failure during formatting is shown twice, where it occurs and again by the trap around the
  // format, and ends with -116. Failures of the image write (-115) and of the close (-118) are
  // shown once.
  add({.name = "boot record short", .short_write = 1, .short_result = 0,
       .expected_calls = format_head + error("WRITE_MBREC_FAILED") + error("WRITE_MBREC_FAILED") + job_end(-116),
       .failure = "WRITE_MBREC_FAILED"});
  add({.name = "first FAT short", .short_write = 2, .short_result = 100,
       .expected_calls = format_head + write(kReserve, 508) + error("WRITE_FAT_FAILED") +
                         error("WRITE_FAT_FAILED") + job_end(-116),
       .failure = "WRITE_FAT_FAILED"});
  add({.name = "second FAT failed", .short_write = 3, .short_result = -5,
       .expected_calls = format_head + write(kReserve, 508) + write(kReserve + 508, 508) +
                         error("WRITE_FAT_FAILED") + error("WRITE_FAT_FAILED") + job_end(-116),
       .failure = "WRITE_FAT_FAILED"});
  add({.name = "root directory short", .short_write = 4, .short_result = 15,
       .expected_calls = formatted + error("WRITE_FAT_FAILED") + error("WRITE_FAT_FAILED") + job_end(-116),
       .failure = "WRITE_FAT_FAILED"});
  // The status and the 50 percent mark go out before the result of the write is judged, so both
  // stand in front of the error. The close behaves the same way: 100 percent is shown, then the
  // failure.
  add({.name = "image write short", .short_write = 5, .short_result = 2,
       .expected_calls = formatted + write(128, 3) + status("Writing file") + progress(50) +
                         error("WRITE_OTA_FAILED") + job_end(-115),
       .failure = "WRITE_OTA_FAILED"});
  add({.name = "close failed", .close_result = -5,
       .expected_calls = formatted + write(128, 3) + status("Writing file") + progress(50) + "Py_CloseDisk()\n" +
                         status("Close disk") + progress(100) + error("CLOSE_DISK_FAILED") + job_end(-118),
       .failure = "CLOSE_DISK_FAILED"});
  StubPlan failing_build;
  failing_build.build_failure = "ota.xml could not be made";
  // The image is built and checked after the card is opened but before it is read or written, so a
  // bad image leaves the card's content as it was.
  add({.name = "image build failed", .plan = failing_build,
       .expected_calls = kOpen + error("ota.xml could not be made") + job_end(-114),
       .failure = "ota.xml could not be made"});
  StubPlan empty_image;
  empty_image.image.clear();
  add({.name = "empty image", .plan = empty_image,
       .expected_calls = kOpen + error("OTA_INVALID") + job_end(-114), .failure = "OTA_INVALID"});
  StubPlan too_big;
  // Between sector 128 and the first FAT there is room for 61440 - 128 = 61312 sectors; this image
  // has 61313.
  too_big.image = Bytes((kReserve - 128 + 1) * 512, 1);
  add({.name = "image reaching the FAT", .plan = too_big,
       .expected_calls = kOpen + error("OTA_TOO_BIG") + job_end(-117), .failure = "OTA_TOO_BIG"});
  // Here the format fails without a message, so nothing has been shown yet and a general text is
  // sent, once.
  StubPlan untold;
  untold.raise_without_text_at_112 = true;
  add({.name = "failure without a text in the format", .short_write = 1, .short_result = 0, .plan = untold,
       .expected_calls = format_head + error("BuildDisk failed") + job_end(-116), .failure = "BuildDisk failed"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_vf_reset();
    fake_vf_set_capacity(c.capacity);
    if (c.short_write) fake_vf_set_write_result(c.short_write, c.short_result);
    fake_vf_set_close_result(c.close_result);
    EXPECT_EQ(run(c.plan), -1);
    EXPECT_EQ(calls(), c.expected_calls);
    EXPECT_NE(console_.find("Write fail: " + c.failure), std::string::npos) << console_;
  }
}

TEST_F(CardJobTest, AnImageThatJustFitsEndsRightBeforeTheFirstFat) {
  StubPlan plan;
  // Fills sectors 128 to 61439. A limit off by one would either refuse this image or let a longer
  // one overwrite the first FAT, whose first byte is checked below.
  plan.image = Bytes((kReserve - 128) * 512, 0x33);
  ASSERT_EQ(run(plan), 0);
  EXPECT_EQ(calls(), good_job(508, kReserve - 128));
  EXPECT_EQ(sector(kReserve - 1), Bytes(512, 0x33));
  auto fat = sector(kReserve);
  ASSERT_TRUE(fat);
  EXPECT_EQ((*fat)[0], 0xF8);
}

TEST_F(CardJobTest, AnImageWithAPartSectorIsPaddedNotOverread) {
  StubPlan plan;
  // 612 bytes need two sectors. The second must hold the last 100 bytes followed by 412 zeros, not
  // whatever lay behind the image in memory.
  plan.image = Bytes(512 + 100, 0x44);
  ASSERT_EQ(run(plan), 0);
  EXPECT_EQ(calls(), good_job(508, 2));
  Bytes last(512, 0);
  std::fill(last.begin(), last.begin() + 100, 0x44);
  EXPECT_EQ(sector(129), last);
}

TEST_F(CardJobTest, ACardIsWrittenWhenThePackageSwitchesOtaOutputOff) {
  StubPlan plan;
  plan.ota_output = false;
  EXPECT_EQ(run(plan), 0);
  EXPECT_EQ(calls(), good_job(508, 3));
}

TEST_F(CardJobTest, APreparationFailureReachesNoLibrary) {
  StubPlan reported;  // through EXCEPT, as a configuration pattern fault is
  reported.preparse = [](ClassCardProduction& card) { card.EXCEPT(-20, true, "WRONG CONFIG_PATTERN"); };
  EXPECT_EQ(run(reported), -1);
  EXPECT_EQ(calls(), "") << "no message and no end-of-job call before the library is loaded";
  EXPECT_EQ(*reported.final_err_code, -20);
  // The number after the text is the text's length, 20 characters, and not the code; a report with
  // an empty text logs 0 there beside the same code -20.
  EXPECT_NE(log_text().find("EXCEPT: WRONG CONFIG_PATTERN, 20\n"), std::string::npos) << log_text();
  EXPECT_NE(console_.find("Write fail: WRONG CONFIG_PATTERN"), std::string::npos) << console_;

  StubPlan thrown;  // not through EXCEPT, as a package that cannot be opened
  thrown.preparse = [](ClassCardProduction&) { throw Error("Open firmware failed"); };
  EXPECT_EQ(run(thrown), -1);
  EXPECT_EQ(calls(), "");
  // A plain exception sets no code, so final_err_code stays 0 although the job returns -1. Success
  // must be judged by the return value.
  EXPECT_EQ(*thrown.final_err_code, 0);
  EXPECT_NE(console_.find("Write fail: Open firmware failed"), std::string::npos) << console_;
}

TEST_F(CardJobTest, AReportWithoutATextSetsTheCodeButNeverPassesForSuccess) {
  StubPlan plan;
  // With a text this call throws and ends the job; with an empty one it stores the code and
  // returns it, so the job goes on.
  plan.preparse = [](ClassCardProduction& card) { EXPECT_EQ(card.EXCEPT(-20, true, ""), -20); };
  EXPECT_EQ(run(plan), -1) << "the card was written, but the job's code is not 0";
  EXPECT_EQ(calls(), good_job(508, 3).substr(0, good_job(508, 3).size() - job_end(0).size()) + job_end(-20));
  EXPECT_NE(log_text().find("EXCEPT: , 0\n"), std::string::npos) << log_text();
}

TEST_F(CardJobTest, AMissingOrIncompleteLibraryIsAClearFailureWithNoCall) {
  // The incomplete library is held loaded by the test, so that its record
  // outlives the job's attempt to load it.
  void* noexit = dlopen(FAKE_VOLFORGE_NOEXIT, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(noexit, nullptr);
  // The incomplete library has a record of its own, apart from the one calls() reads, so its
  // function is looked up through this handle.
  auto record = reinterpret_cast<int (*)(char*, int)>(dlsym(noexit, "fake_vf_calls"));
  ASSERT_NE(record, nullptr);
  auto not_a_library = dir_ / "text.so";
  testkit::write_text(not_a_library, "not a library\n");
  struct Case {
    std::string maker;
    std::string says;  // after "Write fail: Card writer library <maker>"
  };
  const Case cases[] = {
      {(dir_ / "missing.so").string(), " not found"},
      // A file that is there but does not load: the loader's own reason.
      {not_a_library.string(), " cannot be loaded: " + not_a_library.string() + ": "},
      {FAKE_VOLFORGE_NOEXIT, " cannot be loaded: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maker);
    StubPlan plan;
    EXPECT_EQ(run(plan, c.maker), -1);
    EXPECT_NE(console_.find("Write fail: Card writer library " + c.maker + c.says), std::string::npos)
        << console_;
    EXPECT_EQ(*plan.final_err_code, 0);
  }
  // console_ now belongs to the last case, the library without an end-of-job function, so that
  // case must stay last in the table.
  EXPECT_NE(console_.find("Py_PyThreadExit"), std::string::npos)
      << "the missing function is named: " << console_;
  EXPECT_EQ(record(nullptr, 0), 0) << "a function of the incomplete library was called";
  EXPECT_EQ(calls(), "");
}

TEST_F(CardJobTest, ShowSendsWhatItHasAndNeedsALibraryToSendIt) {
  testcard::StubCard card(FAKE_VOLFORGE, "fw.pkg", log_, StubPlan{});
  card.SHOW("", 0);  // nothing to send: no library needed
  try {
    // A text has to reach the library, so SHOW throws while none is loaded instead of dropping it.
    // ADD_FAILURE is reached only if it does not throw.
    card.SHOW("Opening disk");
    ADD_FAILURE() << "SHOW without a library sent nothing and did not fail";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), std::string("Card writer library ") + FAKE_VOLFORGE + " not found");
  }
  card.PreparseFW("script.so");
  ASSERT_EQ(card.OpenDisk(), 131072 + kReserve);
  // Clears what opening the disk recorded, so the comparison below sees only the three SHOW calls.
  // An empty text or a percentage of 0 sends no message of its kind, and a status goes before its
  // percentage.
  fake_vf_reset();
  card.SHOW("", 30);
  card.SHOW("Only status");
  card.SHOW("Both", 70);
  EXPECT_EQ(calls(), progress(30) + status("Only status") + status("Both") + progress(70));
  EXPECT_NE(log_text().find("Only status(0)\n"), std::string::npos);
  EXPECT_NE(log_text().find("Both(70)\n"), std::string::npos);

  // A report without a text is recorded and logged, and shows nothing.
  EXPECT_EQ(card.EXCEPT(-7, ""), -7);
  EXPECT_EQ(card.err_code, -7);
  EXPECT_EQ(calls(), progress(30) + status("Only status") + status("Both") + progress(70));
  card.exit();
  // The last "Py_" in the record starts the last call, so the substring is that call alone.
  EXPECT_EQ(calls().substr(calls().rfind("Py_")), "Py_PyThreadExit(-7)\n");
  card.exit();  // once only
  // Equal first and last positions mean a single occurrence, so the second exit sent nothing.
  EXPECT_EQ(calls().find("Py_PyThreadExit(-7)\n"), calls().rfind("Py_PyThreadExit(-7)\n"));
  EXPECT_EQ(card.library(), nullptr);
}

TEST_F(CardJobTest, NoCardLeavesTheCapacityAsItWas) {
  fake_vf_set_capacity(0);
  testcard::StubCard card(FAKE_VOLFORGE, "fw.pkg", log_, StubPlan{});
  try {
    card.OpenDisk();
    ADD_FAILURE() << "no card, yet OpenDisk returned";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Failed to open the disk");
  }
  EXPECT_EQ(card.diskCap, 0);
  EXPECT_EQ(card.err_code, -19);
  EXPECT_NE(log_text().find("Disk Capacity: 0 sectors"), std::string::npos) << log_text();
}

TEST_F(CardJobTest, AGoodJobLogsItsSteps) {
  ASSERT_EQ(run(StubPlan{}), 0);
  const std::string lines[] = {
      "[ ------Open disk------ ]",
      "Opening disk(0)\n",
      "Disk Capacity: 192512 sectors",
      "real disk cap = 131072",
      "sec_per_clust= 2 ",
      "fat size = 508 sec",
      "reserve size = 61440 sec",
      "DBR offset: 0 sec, size :1 sec",
      "FAT1 offset: 61440 sec, size :508 sec",
      "FAT2 offset: 61948 sec, size :508 sec",
      "rootdir offset: 62456 sec, size :16 sec",
      "Writing file(50)\n",
      "Write OTA file: 3 sec",
      "Close disk(100)\n",
  };
  std::string text = log_text();
  std::size_t at = 0;
  for (const std::string& line : lines) {
    // Each search starts behind the previous match, so the lines must come in this order, with
    // other text allowed between them. A missing line leaves the position alone, and the rest are
    // still checked.
    std::size_t found = text.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
    if (found != std::string::npos) at = found + line.size();
  }
}

}  // namespace
}  // namespace vrdl

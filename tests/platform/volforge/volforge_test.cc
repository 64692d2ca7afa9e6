// libVolforge.so on image files and (when one can be made) a loop device:
// capacity, sector transfers, refusals that leave the disk as it was, the
// sink, and the end-of-job call closing a disk left open.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <numeric>

#include "testkit/bytes.h"
#include "testkit/tempdir.h"
#include "volkit/volkit.h"

namespace vrdl {
namespace {

using volkit::kSector;
using volkit::volforge;

// Test data measured in sectors: pattern(3, 1) gives 3 * kSector bytes. Tests pass different seeds
// to get different contents.
Bytes pattern(std::int64_t sectors, std::uint8_t seed) {
  return testkit::pattern(static_cast<std::size_t>(sectors * kSector), seed);
}

// volforge() is one table for the whole process, so a selected or open disk would carry over from
// one test to the next. The fixture undoes both after each test. The folder is declared before the
// sink and so outlives it.
class VolforgeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Many tests have closed the disk already; the not-open error this then returns is ignored.
    // TearDown runs before the members are destroyed, so a late close still finds its image and
    // its sink.
    volforge().close();
    volforge().set_disk(nullptr);
  }
  // The name is fixed and the image is truncated when made, so a second call in one test would
  // wipe the first disk. Tests that need two disks make the other one themselves.
  std::string image(std::int64_t sectors, std::int64_t extra = 0) {
    auto p = dir / "card.img";
    volkit::make_sparse_image(p, sectors, extra);
    return p.string();
  }
  testkit::TempDir dir;
  volkit::SinkCapture sink;
};

TEST_F(VolforgeTest, OpensAnImageFileWithItsWholeSectorsAndTransfersSectors) {
  auto path = image(1000, 100);  // a trailing part sector is not counted
  ASSERT_EQ(volforge().set_disk(path.c_str()), 0);
  ASSERT_EQ(volforge().open(), 1000);

  Bytes data = pattern(3, 1);
  // Sectors 997 to 999 are the last three of 1000, so this transfer ends exactly at the capacity
  // and must still be accepted.
  EXPECT_EQ(volforge().write(997, 3, data.data()), 3);
  Bytes back(data.size());
  EXPECT_EQ(volforge().read(997, 3, back.data()), 3);
  EXPECT_EQ(back, data);
  // A transfer of no sectors is a success that returns 0, not an argument error.
  EXPECT_EQ(volforge().write(0, 0, data.data()), 0);
  EXPECT_EQ(volforge().close(), 0);

  // The image is read through a separate descriptor after the close, so this checks the file and
  // not just what the library reads back.
  EXPECT_EQ(volkit::read_sectors(path, 997, 3), data);
  EXPECT_EQ(std::filesystem::file_size(path), 1000 * kSector + 100);
}

TEST_F(VolforgeTest, RefusedTransfersMoveNoByteAndNeverGrowTheFile) {
  auto path = image(64);
  ASSERT_EQ(volforge().set_disk(path.c_str()), 0);
  ASSERT_EQ(volforge().open(), 64);
  Bytes data = pattern(4, 9);
  struct Case {
    int start, count, expected;
  };
  // The disk holds sectors 0 to 63. Four sectors from 61 would need sector 64, and the whole
  // transfer is refused instead of being shortened to three. INT_MAX plus 1 does not fit an int,
  // so a range check that adds in int would overflow. Negative values are argument errors, not
  // range errors.
  const Case cases[] = {
      {61, 4, VOLFORGE_ERR_RANGE},  {64, 1, VOLFORGE_ERR_RANGE},         {INT_MAX, 1, VOLFORGE_ERR_RANGE},
      {-1, 1, VOLFORGE_ERR_ARGUMENT}, {0, -1, VOLFORGE_ERR_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " count " << c.count);
    EXPECT_EQ(volforge().write(c.start, c.count, data.data()), c.expected);
    EXPECT_EQ(volforge().read(c.start, c.count, data.data()), c.expected);
  }
  EXPECT_EQ(volforge().write(0, 1, nullptr), VOLFORGE_ERR_ARGUMENT);
  EXPECT_EQ(volforge().read(0, 1, nullptr), VOLFORGE_ERR_ARGUMENT);
  // The message gives the last sector inclusively: 61 + 4 - 1 is 64.
  EXPECT_NE(sink.diagnostics().find("sectors 61 to 64 lie beyond the end of disk " + path + " (64 sectors)"),
            std::string::npos)
      << sink.diagnostics();
  EXPECT_EQ(volforge().close(), 0);
  EXPECT_EQ(std::filesystem::file_size(path), 64 * kSector);
  // The size alone would miss a partial write to sectors 61 to 63, which lie inside the file. A
  // fresh sparse image has no data extents, so any extent here means that bytes were written.
  EXPECT_TRUE(volkit::data_extents(path).empty()) << "a refused write reached the file";
}

TEST_F(VolforgeTest, AFileCutShortAfterOpeningIsNotGrownBack) {
  auto path = image(64);
  ASSERT_EQ(volforge().set_disk(path.c_str()), 0);
  ASSERT_EQ(volforge().open(), 64);
  // The library has already reported 64 sectors when the file shrinks to 16. Sector 15 is now the
  // last one, and 16 is refused although it lies within the capacity at opening, so the present
  // size must count at each transfer; a plain write there would extend the file.
  std::filesystem::resize_file(path, 16 * kSector);
  Bytes data = pattern(1, 3);
  EXPECT_EQ(volforge().write(15, 1, data.data()), 1);
  EXPECT_EQ(volforge().write(16, 1, data.data()), VOLFORGE_ERR_RANGE);
  EXPECT_EQ(volforge().read(20, 1, data.data()), VOLFORGE_ERR_RANGE);
  EXPECT_EQ(std::filesystem::file_size(path), 16 * kSector);
}

TEST_F(VolforgeTest, CapacityIsCappedAtTheLargestSignedSector) {
  // A sparse file a little over 1 TiB: its sector count does not fit an int.
  auto path = image(std::int64_t{INT_MAX} + 5);
  ASSERT_EQ(volforge().set_disk(path.c_str()), 0);
  // The capacity is returned as an int, so the five sectors beyond INT_MAX are left out of it.
  ASSERT_EQ(volforge().open(), INT_MAX);
  Bytes data = pattern(1, 5);
  // With INT_MAX sectors the last usable number is INT_MAX - 1. Two sectors from there are refused
  // although the file has room for them, because the cap is the limit and not the file size.
  EXPECT_EQ(volforge().write(INT_MAX - 1, 1, data.data()), 1);
  EXPECT_EQ(volforge().write(INT_MAX - 1, 2, data.data()), VOLFORGE_ERR_RANGE);
  EXPECT_EQ(volkit::read_sectors(path, INT_MAX - 1, 1), data);
}

TEST_F(VolforgeTest, DisksThatCannotBeOpenedAreRefusedWithTheirName) {
  auto missing = (dir / "missing.img").string();
  auto folder = (dir / "folder").string();
  auto fifo = (dir / "fifo").string();
  auto tiny = (dir / "tiny.img").string();
  std::filesystem::create_directory(folder);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // opening it would block
  volkit::make_sparse_image(tiny, 0, 511);
  struct Case {
    std::string path;
    int expected;
    std::string reason;
  };
  // The tiny image is one byte short of a sector: opening it returns 0 instead of an error code,
  // yet leaves no disk open. An empty path counts as no selection at all, which gives the not-open
  // error and not the open error.
  const Case cases[] = {
      {missing, VOLFORGE_ERR_OPEN, "cannot open disk " + missing + ": No such file or directory"},
      {folder, VOLFORGE_ERR_OPEN, "cannot open disk " + folder + ": neither an image file nor a block device"},
      {fifo, VOLFORGE_ERR_OPEN, "cannot open disk " + fifo + ": neither an image file nor a block device"},
      {tiny, 0, "disk " + tiny + " holds no whole sector"},
      {"", VOLFORGE_ERR_NOT_OPEN, "no disk has been selected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The sink keeps its messages from case to case, so without this the search could match a
    // reason logged by an earlier one.
    sink.messages.clear();
    volforge().set_disk(c.path.c_str());
    EXPECT_EQ(volforge().open(), c.expected);
    EXPECT_NE(sink.diagnostics().find(c.reason), std::string::npos) << sink.diagnostics();
    // Whatever the open returned, a read afterwards must find no disk open.
    Bytes one(kSector);
    EXPECT_EQ(volforge().read(0, 1, one.data()), VOLFORGE_ERR_NOT_OPEN);
  }
  EXPECT_FALSE(std::filesystem::exists(missing)) << "opening a missing disk created it";
}

TEST_F(VolforgeTest, ClosingFlushesOnceAndLeavesNoDiskOpen) {
  auto path = image(8);
  volforge().set_disk(path.c_str());
  // Selecting a disk does not open it, so there is nothing to close yet.
  EXPECT_EQ(volforge().close(), VOLFORGE_ERR_NOT_OPEN);
  ASSERT_EQ(volforge().open(), 8);
  EXPECT_EQ(volforge().close(), 0);
  EXPECT_EQ(volforge().close(), VOLFORGE_ERR_NOT_OPEN);
  Bytes one(kSector);
  EXPECT_EQ(volforge().write(0, 1, one.data()), VOLFORGE_ERR_NOT_OPEN);
}

TEST_F(VolforgeTest, OpeningAgainTakesTheDiskSelectedSince) {
  auto first = image(8);
  auto second = (dir / "second.img").string();
  volkit::make_sparse_image(second, 16);
  volforge().set_disk(first.c_str());
  ASSERT_EQ(volforge().open(), 8);
  // Selecting only notes the path for the next open; the write below still goes to the first
  // image.
  volforge().set_disk(second.c_str());
  Bytes data = pattern(1, 2);
  EXPECT_EQ(volforge().write(0, 1, data.data()), 1) << "the open disk stays open until the next open";
  // This open replaces the first disk without a close in between, and 16 instead of 8 shows which
  // disk is now in use.
  ASSERT_EQ(volforge().open(), 16);
  EXPECT_EQ(volforge().write(15, 1, data.data()), 1);
  EXPECT_EQ(volkit::read_sectors(first, 0, 1), data);
  EXPECT_EQ(volkit::read_sectors(second, 15, 1), data);
}

TEST_F(VolforgeTest, EndOfJobClosesADiskLeftOpen) {
  auto path = image(8);
  volforge().set_disk(path.c_str());
  EXPECT_EQ(volforge().exit(0), 0) << "nothing open: nothing to do";
  ASSERT_EQ(volforge().open(), 8);
  Bytes data = pattern(1, 4);
  ASSERT_EQ(volforge().write(3, 1, data.data()), 1);
  // The job's code appears only in the message; the call itself returns 0 because the disk was
  // closed properly.
  EXPECT_EQ(volforge().exit(-116), 0);
  EXPECT_NE(sink.diagnostics().find("job ended with code -116 and disk " + path + " open: closing it"),
            std::string::npos)
      << sink.diagnostics();
  EXPECT_EQ(volforge().read(3, 1, data.data()), VOLFORGE_ERR_NOT_OPEN);
  EXPECT_EQ(volforge().close(), VOLFORGE_ERR_NOT_OPEN);
  // The expected bytes are made afresh because data was handed to the refused read as its buffer.
  EXPECT_EQ(volkit::read_sectors(path, 3, 1), pattern(1, 4));
}

TEST_F(VolforgeTest, MessagesAndProgressReachTheSink) {
  const char text[] = "Opening disk and more";
  // The length cuts the text: its first 12 characters are "Opening disk".
  EXPECT_EQ(volforge().show(VOLFORGE_MSG_STATUS, 0, text, 12), 0);
  EXPECT_EQ(volforge().show(VOLFORGE_MSG_ERROR, 0, "short", 99), 0);  // stops at the terminator
  // Progress needs no text, so null is accepted here, and the percentage goes to the progress
  // list. The status call with null text and a length is refused and delivers nothing, which
  // leaves two messages in all.
  EXPECT_EQ(volforge().show(VOLFORGE_MSG_PROGRESS, 50, nullptr, 0), 0);
  EXPECT_EQ(volforge().show(VOLFORGE_MSG_STATUS, 0, nullptr, 3), VOLFORGE_ERR_ARGUMENT);
  ASSERT_EQ(sink.messages.size(), 2u);
  EXPECT_EQ(sink.messages[0].level, VOLFORGE_MSG_STATUS);
  EXPECT_EQ(sink.messages[0].device_index, 0);
  EXPECT_EQ(sink.messages[0].text, "Opening disk");
  EXPECT_EQ(sink.messages[1].level, VOLFORGE_MSG_ERROR);
  EXPECT_EQ(sink.messages[1].text, "short");
  EXPECT_EQ(sink.progress, std::vector<int>{50});
}

TEST_F(VolforgeTest, ABlockDeviceIsOpenedExclusively) {
  auto path = image(2048);
  auto loop = volkit::LoopDevice::attach(path);
  if (!loop) GTEST_SKIP() << "no loop device can be made here";
  volforge().set_disk(loop->device().c_str());
  ASSERT_EQ(volforge().open(), 2048);
  // On Linux, O_EXCL without O_CREAT on a block device fails while another opener holds it
  // exclusively, so this attempt shows whether the library took the device that way.
  int other = ::open(loop->device().c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
  EXPECT_LT(other, 0) << "a second exclusive open succeeded while the card was open";
  if (other >= 0) ::close(other);
  Bytes data = pattern(2, 6);
  EXPECT_EQ(volforge().write(2046, 2, data.data()), 2);
  EXPECT_EQ(volforge().write(2047, 2, data.data()), VOLFORGE_ERR_RANGE);
  EXPECT_EQ(volforge().close(), 0);
  // The data is read from the image behind the loop device, so it must have passed through the
  // device by the time close returned.
  EXPECT_EQ(volkit::read_sectors(path, 2046, 2), data);
}

}  // namespace
}  // namespace vrdl

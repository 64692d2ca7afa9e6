// The OTA file writer: all or nothing, never over the package.
#include "Otamill/safe_write.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "core/error.h"
#include "file_size_limit.h"
#include "testkit/tempdir.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using testkit::names_in;

using otatest::FileSizeLimit;

TEST(SafeWriteTest, WritesANewFileOrReplacesAnOldOneWhole) {
  testkit::TempDir dir;
  const fs::path out = dir / "out.ota";
  Bytes first(5000, 0xAB);
  const mode_t saved_umask = ::umask(022);
  write_file_atomically(out, first);
  ::umask(saved_umask);
  EXPECT_EQ(testkit::read_bytes(out), first);
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  Bytes shorter(10, 0x01);
  write_file_atomically(out, shorter);
  EXPECT_EQ(testkit::read_bytes(out), shorter);
  write_file_atomically(out, {});
  EXPECT_EQ(fs::file_size(out), 0u);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.ota"});
}

TEST(SafeWriteTest, AFullDiskLeavesTheOldFileAndNoTemporaryFile) {
  testkit::TempDir dir;
  const fs::path out = dir / "out.ota";
  testkit::write_text(out, "previous image");
  try {
    FileSizeLimit limit(4096);
    write_file_atomically(out, Bytes(64 * 1024, 0x5A));
    ADD_FAILURE() << "a write past the limit succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), "IOError");
    EXPECT_THAT(e.what(), HasSubstr(out.string()));
    EXPECT_THAT(e.what(), HasSubstr("write failed after 4096 of 65536 bytes"));
  }
  EXPECT_EQ(testkit::read_text(out), "previous image");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.ota"});
}

// The OTA file is written from its pieces (head area, members where they
// lie, zero gaps): more pieces than one gathered write takes, empty ones,
// and a full disk in the middle of a piece.
TEST(SafeWriteTest, PiecesAreWrittenOneAfterTheOtherOrNotAtAll) {
  testkit::TempDir dir;
  const fs::path out = dir / "out.ota";
  std::vector<Bytes> parts;
  for (int i = 0; i < 2500; ++i) parts.push_back(Bytes(static_cast<std::size_t>(i % 7 == 0 ? 0 : i % 600), i & 0xFF));
  std::vector<ByteView> pieces(parts.begin(), parts.end());
  Bytes whole;
  for (const Bytes& p : parts) whole.insert(whole.end(), p.begin(), p.end());
  write_pieces_atomically(out, pieces);
  EXPECT_TRUE(testkit::read_bytes(out) == whole);

  testkit::write_text(out, "previous image");
  try {
    FileSizeLimit limit(4096 + 100);
    write_pieces_atomically(out, pieces);
    ADD_FAILURE() << "a write past the limit succeeded";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr(fmt::format("write failed after 4196 of {} bytes", whole.size())));
  }
  EXPECT_EQ(testkit::read_text(out), "previous image");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.ota"});
}

TEST(SafeWriteTest, AMissingFolderIsAnErrorNamingTheFile) {
  testkit::TempDir dir;
  const fs::path out = dir / "no" / "such" / "out.ota";
  try {
    write_file_atomically(out, Bytes(4, 1));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), "IOError");
    EXPECT_THAT(e.what(), HasSubstr(out.string()));
  }
  // The failed write must not have created the missing folders either.
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(SafeWriteTest, TheOutputMayNotBeTheInputByAnyName) {
  testkit::TempDir dir;
  const fs::path pkg = dir / "fw.pkg";
  testkit::write_text(pkg, "package");
  fs::create_directory(dir / "sub");
  fs::create_symlink(pkg, dir / "link.ota");
  fs::create_hard_link(pkg, dir / "hard.ota");
  // The same file under four names: its own path, a path through "..", a symbolic link and a hard
  // link. Resolving the path is not enough for the hard link, which is a separate directory entry;
  // only the identity of the file shows that it is the same.
  for (const fs::path& same : {pkg, dir / "sub" / ".." / "fw.pkg", dir / "link.ota", dir / "hard.ota"}) {
    SCOPED_TRACE(same.string());
    try {
      refuse_output_over_input(same, pkg);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), "ValueError");
      EXPECT_THAT(e.what(), HasSubstr("is the package"));
    }
  }
  // An existing file with its own content is accepted, and so is a name that does not exist yet,
  // which has no file to compare with the package.
  testkit::write_text(dir / "other.ota", "x");
  EXPECT_NO_THROW(refuse_output_over_input(dir / "other.ota", pkg));
  EXPECT_NO_THROW(refuse_output_over_input(dir / "new.ota", pkg));
  // The check itself must leave the package's content alone.
  EXPECT_EQ(testkit::read_text(pkg), "package");
}

}  // namespace
}  // namespace vrdl

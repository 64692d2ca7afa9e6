// The run's output writer: all or nothing, never over a file of the run.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/output_file.h"
#include "testkit/bytes.h"
#include "testkit/file_size_limit.h"
#include "testkit/tempdir.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using testkit::names_in;

using testkit::FileSizeLimit;

void write_file_atomically(const fs::path& output, ByteView data) {
  RunFiles run;
  write_output(run, "output file", output, data);
}

void write_pieces_atomically(const fs::path& output, std::span<const ByteView> pieces) {
  RunFiles run;
  write_output(run, "output file", output, pieces);
}

void refuse_output_over_input(const fs::path& output, const fs::path& input) {
  RunFiles run;
  run.add_input("package", input);
  run.check_write("output file", output);
}

TEST(OutputWriterTest, WritesANewFileOrReplacesAnOldOneWhole) {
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

TEST(OutputWriterTest, AFullDiskLeavesTheOldFileAndNoTemporaryFile) {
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
    EXPECT_THAT(e.what(), HasSubstr(std::strerror(EFBIG)));
  }
  EXPECT_EQ(testkit::read_text(out), "previous image");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.ota"});
}

// The OTA file is written from its pieces (head area, members where they
// lie, zero gaps): more pieces than one gathered write takes, empty ones,
// and a full disk in the middle of a piece.
TEST(OutputWriterTest, PiecesAreWrittenOneAfterTheOtherOrNotAtAll) {
  testkit::TempDir dir;
  const fs::path out = dir / "out.ota";
  std::vector<Bytes> parts;
  for (int i = 0; i < 2500; ++i)
    parts.push_back(Bytes(static_cast<std::size_t>(i % 7 == 0 ? 0 : i % 600), i & 0xFF));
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

TEST(OutputWriterTest, AMissingFolderIsAnErrorNamingTheFile) {
  testkit::TempDir dir;
  const fs::path out = dir / "no" / "such" / "out.ota";
  try {
    write_file_atomically(out, Bytes(4, 1));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), "IOError");
    EXPECT_THAT(e.what(), HasSubstr(out.string()));
  }
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(OutputWriterTest, TheOutputMayNotBeTheInputByAnyName) {
  testkit::TempDir dir;
  const fs::path pkg = dir / "fw.pkg";
  testkit::write_text(pkg, "package");
  fs::create_directory(dir / "sub");
  fs::create_symlink(pkg, dir / "link.ota");
  fs::create_hard_link(pkg, dir / "hard.ota");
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
  testkit::write_text(dir / "other.ota", "x");
  EXPECT_NO_THROW(refuse_output_over_input(dir / "other.ota", pkg));
  EXPECT_NO_THROW(refuse_output_over_input(dir / "new.ota", pkg));
  EXPECT_EQ(testkit::read_text(pkg), "package");
}

// A writer fed in several writes (as an inner file is copied out chunk by
// chunk) makes the file only at commit(); one dropped before it leaves the
// old file and nothing else.
TEST(OutputWriterTest, AStreamedOutputAppearsOnlyWhenCommitted) {
  testkit::TempDir dir;
  const fs::path out = dir / "out.bin";
  testkit::write_text(out, "previous");
  const Bytes a(3000, 0x11), b(5000, 0x22);
  {
    RunFiles run;
    OutputWriter writer(run, "output file", out, a.size() + b.size());
    writer.write(a);
    writer.write(b);
    EXPECT_EQ(testkit::read_text(out), "previous");
  }
  EXPECT_EQ(testkit::read_text(out), "previous");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.bin"});
  RunFiles run;
  OutputWriter writer(run, "output file", out, a.size() + b.size());
  writer.write(a);
  writer.write(b);
  writer.commit();
  Bytes whole = a;
  whole.insert(whole.end(), b.begin(), b.end());
  EXPECT_TRUE(testkit::read_bytes(out) == whole);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.bin"});
}

// The check is the writer's own: an output over a file of the run is refused
// before any temporary file is made.
TEST(OutputWriterTest, AnOutputOverAFileOfTheRunLeavesNothingBehind) {
  testkit::TempDir dir;
  testkit::write_text(dir / "s.vrdl", "script");
  RunFiles run;
  run.add_input("download script", dir / "s.vrdl");
  run.add_output("log file", dir / "run.log");
  for (const char* name : {"s.vrdl", "run.log"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(write_output(run, "dump file", dir / name, Bytes(16, 1), RunFiles::Repeat::allowed), Error);
  }
  EXPECT_EQ(testkit::read_text(dir / "s.vrdl"), "script");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"s.vrdl"});
}

}  // namespace
}  // namespace vrdl

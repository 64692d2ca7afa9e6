// The file from which an output takes its place once it is complete, so that
// a reader never sees part of it and a failed or killed writer leaves the
// output as it was. It is made with the mode the output is to end with, so
// that the output has the permissions an operator expects of any file a tool
// writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/bytes.h"
#include "core/run_files.h"

namespace vrdl {

// What a file that is not a regular file is, as refusals name it: "a
// directory", "a FIFO", "a socket", "a character device", "a block device",
// "a symbolic link", else "a special file".
const char* file_kind(std::filesystem::file_type type);

// Where the bytes for `output` go: `output` itself, or, when it is a symbolic
// link, the file the link leads to (links followed to the last one, as cp
// does), so that the link stays and its target is replaced. Throws Error
// ("IOError") naming `output` when what stands there is not a regular file
// (a directory, a device, a FIFO, a socket; its kind named), or when the
// links do not end.
std::filesystem::path output_destination(const std::filesystem::path& output);

// A new, empty file open for reading and writing (close-on-exec) in the
// folder of output_destination(output), which commit() puts in the
// destination's place. Its mode is the one the output is to have: an
// existing regular file's own permission bits (as cp keeps them when it
// overwrites), else what a new file gets (0666 less the umask, or the
// folder's default ACL).
//
// Where the file system offers it, the file has no name until commit(), so
// that a writer killed at any moment before it leaves nothing behind;
// otherwise (and always with Naming::named, for a writer that must open the
// file by its name) it is "<name>.tmp-XXXXXX" beside the destination.
class OutputTemp {
 public:
  enum class Naming { unnamed_if_possible, named };

  // Throws Error ("IOError") naming `output` and the cause.
  explicit OutputTemp(const std::filesystem::path& output, Naming naming = Naming::unnamed_if_possible);
  // Discards the file unless commit() succeeded.
  ~OutputTemp();
  OutputTemp(const OutputTemp&) = delete;
  OutputTemp& operator=(const OutputTemp&) = delete;

  // The open file; -1 after close_fd() or commit().
  int fd() const { return fd_; }
  // Its name: empty while it has none.
  const std::string& path() const { return path_; }
  // Closes the descriptor (for a writer that reopens the file by path()).
  // Throws Error ("IOError") when the close reports a failed write.
  void close_fd();
  // Closes the file (when still open) and puts it in the destination's
  // place in one rename, then flushes the folder. Throws Error ("IOError")
  // naming the output; the output is then as it was.
  void commit();

 private:
  std::filesystem::path output_;
  std::filesystem::path destination_;
  int fd_ = -1;
  std::string path_;
  bool done_ = false;
};

// The one writer of the run's outputs: OTA files, recovery images, packages
// and their extracted files, dump files. The output is checked against the
// run's files first (RunFiles::check_write: nothing over an input or another
// output, nothing but a regular file), so that no writer can leave the check
// out. The bytes go to an OutputTemp (a symbolic link at the output is
// followed, and its target replaced, as for every output of the run), every
// write retried on EINTR and checked; commit() flushes the file to disk
// (fsync) and puts it in the output's place. Any failure throws Error
// ("IOError") naming the output and the system's reason ("File too large",
// "No space left on device"); the output is then as it was and no temporary
// file stays. A package is built by SQLite, which opens its file by name: it
// takes an OutputTemp with Naming::named instead, after the same check.
class OutputWriter {
 public:
  // `total`: the length the output is to have, for the failure's text.
  OutputWriter(RunFiles& run, const std::string& role, const std::filesystem::path& output,
               std::uint64_t total, RunFiles::Repeat repeat = RunFiles::Repeat::refused);

  // Appends `pieces` one after the other, with gathered writes (never
  // copied together first).
  void write(std::span<const ByteView> pieces);
  void write(ByteView data);
  void commit();

 private:
  std::filesystem::path output_;
  std::uint64_t total_;
  std::uint64_t written_ = 0;
  OutputTemp temp_;
};

// `output` made to hold exactly `pieces` (or `data`) in one OutputWriter.
void write_output(RunFiles& run, const std::string& role, const std::filesystem::path& output,
                  std::span<const ByteView> pieces, RunFiles::Repeat repeat = RunFiles::Repeat::refused);
void write_output(RunFiles& run, const std::string& role, const std::filesystem::path& output, ByteView data,
                  RunFiles::Repeat repeat = RunFiles::Repeat::refused);

}  // namespace vrdl

/*
 * Measures, reads and writes the host files that the transfer commands name, and can test
 * beforehand whether such a file is usable. A size taken from regular_file_size is passed to
 * read_source_file, which delivers exactly that many bytes or throws. The advance checks hold
 * nothing open between check and use, so the reading and writing functions test each open and
 * transfer again. Failures of system calls carry the text of errno.
 */
#include "flashtalk/session_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/printf.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/error.h"

namespace vrdl::flashtalk_detail {

namespace {

// Closes a descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    // The value is negative after a failed open and after release_close, and then there is nothing
    // to close.
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a failed close (data not written) is seen.
  int release_close() {
    const int r = ::close(fd_);
    // Given up even when close reports an error: a second close from the destructor could hit a
    // descriptor that another thread has just been given.
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

// Must be called before any other call that could overwrite errno.
std::string reason() { return std::strerror(errno); }

}  // namespace

std::optional<std::uint64_t> regular_file_size(const std::string& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, ec);
  // The file can vanish between the two calls; that counts as missing too.
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

Bytes read_source_file(const std::string& path, std::uint64_t length) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw Error(fmt::format("cannot open data file {}: {}", path, reason()), "IOError");
  Bytes data(static_cast<std::size_t>(length));
  std::size_t done = 0;
  // One read may deliver less than asked, so `done` keeps the place: 10 bytes may come as 6 and
  // then 4. With a length of 0 just the open is tested.
  while (done < data.size()) {
    const ssize_t n = ::read(fd.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error(fmt::format("cannot read data file {}: {}", path, reason()), "IOError");
    // The file has become shorter since its size was taken. Bytes added since then are not read.
    if (n == 0)
      throw Error(fmt::format("data file {} ended after {} of {} bytes", path, done, data.size()), "IOError");
    done += static_cast<std::size_t>(n);
  }
  return data;
}

void write_dump_file(const std::string& path, ByteView data) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    const std::string why = errno == ELOOP ? "it is a symbolic link" : reason();
    throw Error(fmt::format("cannot create dump file {}: {}", path, why), "IOError");
  }
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error(fmt::format("cannot write dump file {}: {}", path, reason()), "IOError");
    done += static_cast<std::size_t>(n);
  }
  if (fd.release_close() != 0) throw Error(fmt::format("cannot write dump file {}: {}", path, reason()), "IOError");
}

std::uint64_t readable_file_size(const std::string& path, const char* missing_format) {
  const auto size = regular_file_size(path);
  if (!size) throw Error(fmt::sprintf(missing_format, path));
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw Error(fmt::format("cannot open data file {}: {}", path, reason()), "IOError");
  return *size;
}

void check_dump_place(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path p(path);
  // A bare name such as "dump.bin" has no parent path and belongs to the current folder.
  const fs::path folder = p.parent_path().empty() ? fs::path(".") : p.parent_path();
  if (!fs::is_directory(folder, ec))
    throw Error(fmt::format("cannot create dump file {}: folder {} does not exist", path, folder.string()), "IOError");
  // Looks at the link itself and not at its target, so a dangling link is noticed as well. A path
  // where nothing stands passes all the tests below.
  const auto status = fs::symlink_status(p, ec);
  if (fs::is_symlink(status))
    throw Error(fmt::format("cannot create dump file {}: it is a symbolic link", path), "IOError");
  if (fs::exists(status) && !fs::is_regular_file(status))
    throw Error(fmt::format("cannot create dump file {}: it is not a regular file", path), "IOError");
}

}  // namespace vrdl::flashtalk_detail

#include "core/output_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "core/error.h"

namespace vrdl {

namespace fs = std::filesystem;

namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

// Six name characters as mkstemp picks them; the file is made with
// O_EXCL, so a name that is taken is only tried again.
std::string random_suffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  std::string s(6, 'X');
  for (char& c : s) c = kChars[pick(gen)];
  return s;
}

const char* kind_of(mode_t mode) {
  using T = fs::file_type;
  return file_kind(S_ISDIR(mode)    ? T::directory
                   : S_ISCHR(mode)  ? T::character
                   : S_ISBLK(mode)  ? T::block
                   : S_ISFIFO(mode) ? T::fifo
                   : S_ISSOCK(mode) ? T::socket
                                    : T::unknown);
}

fs::path folder_of(const fs::path& p) { return p.parent_path().empty() ? fs::path(".") : p.parent_path(); }

std::string temp_stem(const fs::path& destination) {
  return (folder_of(destination) / (destination.filename().string() + ".tmp-")).string();
}

[[noreturn]] void fail(const fs::path& output, const std::string& what, int err) {
  throw Error(fmt::format("{}: {}: {}", output.string(), what, std::strerror(err)), "IOError");
}

// A file being replaced keeps its permissions; set-id bits are not carried
// over to new contents.
bool take_mode_of(const fs::path& destination, int fd) {
  struct stat st {};
  return !(::stat(destination.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, st.st_mode & 0777) != 0);
}

}  // namespace

const char* file_kind(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory:
      return "a directory";
    case fs::file_type::character:
      return "a character device";
    case fs::file_type::block:
      return "a block device";
    case fs::file_type::fifo:
      return "a FIFO";
    case fs::file_type::socket:
      return "a socket";
    case fs::file_type::symlink:
      return "a symbolic link";
    default:
      return "a special file";
  }
}

fs::path output_destination(const fs::path& output) {
  fs::path at = output;
  for (int links = 0;; ++links) {
    struct stat st {};
    // Nothing there (or nothing to be seen): the file is made at `at`, and
    // any other fault is reported when it is.
    if (::lstat(at.c_str(), &st) != 0) return at;
    if (S_ISREG(st.st_mode)) return at;
    const std::string through = at == output ? "" : fmt::format(" (through its link to {})", at.string());
    if (!S_ISLNK(st.st_mode))
      throw Error(fmt::format("{}{} is {}, not a regular file; refusing to write over it", output.string(), through,
                              kind_of(st.st_mode)),
                  "IOError");
    if (links == kMaxLinks)
      throw Error(fmt::format("{}: more than {} symbolic links in a row; nothing written", output.string(), kMaxLinks),
                  "IOError");
    std::error_code ec;
    const fs::path target = fs::read_symlink(at, ec);
    if (ec) throw Error(fmt::format("{}: cannot read the link: {}", at.string(), ec.message()), "IOError");
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
}

OutputTemp::OutputTemp(const fs::path& output, Naming naming)
    : output_(output), destination_(output_destination(output)) {
  const fs::path folder = folder_of(destination_);
  const auto cannot_create = [&](int err) {
    fail(output_, fmt::format("cannot create a file in {}", folder.string()), err);
  };
  // The unnamed file gets its name through /proc (linkat's other way needs a
  // privilege); without /proc it would be written and then never placed.
  if (naming == Naming::unnamed_if_possible && ::access("/proc/self/fd", X_OK) == 0) {
    // 0666: the kernel applies the umask (or the folder's default ACL), as
    // for any new file; mkstemp's 0600 would survive the rename.
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    // A file system without unnamed files takes the named road below.
    if (fd_ >= 0 && !take_mode_of(destination_, fd_)) {
      const int e = errno;
      ::close(fd_);
      fd_ = -1;
      cannot_create(e);
    }
    if (fd_ >= 0) return;
  }
  const std::string stem = temp_stem(destination_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem + random_suffix();
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      cannot_create(errno);
    }
    if (!take_mode_of(destination_, fd)) {
      const int e = errno;
      ::close(fd);
      ::unlink(name.c_str());
      cannot_create(e);
    }
    fd_ = fd;
    path_ = std::move(name);
    return;
  }
  cannot_create(EEXIST);
}

OutputTemp::~OutputTemp() {
  if (fd_ >= 0) ::close(fd_);
  if (!done_ && !path_.empty()) ::unlink(path_.c_str());
}

void OutputTemp::close_fd() {
  if (fd_ < 0) return;
  const int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) fail(output_, "cannot close the file", errno);
}

void OutputTemp::commit() {
  if (path_.empty()) {
    // The unnamed file gets a name beside the destination only now, and
    // takes the destination's place at once: the rename is what replaces
    // an existing file whole.
    const std::string proc = fmt::format("/proc/self/fd/{}", fd_);
    const std::string stem = temp_stem(destination_);
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      std::string name = stem + random_suffix();
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        path_ = std::move(name);
      else if (errno != EEXIST) fail(output_, "cannot put the file in place", errno);
    }
    if (path_.empty()) fail(output_, "cannot put the file in place", EEXIST);
  }
  close_fd();
  if (std::rename(path_.c_str(), destination_.c_str()) != 0) fail(output_, "cannot put the file in place", errno);
  done_ = true;
  // Make the rename itself durable. The file is complete and in place by
  // now, so a folder that cannot be flushed is not a failure of the write.
  const int dfd = ::open(folder_of(destination_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
}

namespace {

// Checked before the temporary file is made, so that a refused output leaves
// nothing behind.
const fs::path& checked(RunFiles& run, const std::string& role, const fs::path& output,
                        RunFiles::Repeat repeat) {
  run.check_write(role, output, repeat);
  return output;
}

}  // namespace

OutputWriter::OutputWriter(RunFiles& run, const std::string& role, const fs::path& output,
                           std::uint64_t total, RunFiles::Repeat repeat)
    : output_(output), total_(total), temp_(checked(run, role, output, repeat)) {}

void OutputWriter::write(std::span<const ByteView> pieces) {
  std::size_t size = 0;
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  for (ByteView p : pieces) {
    if (!p.empty()) iov.push_back({const_cast<std::uint8_t*>(p.data()), p.size()});
    size += p.size();
  }
  const std::uint64_t whole = std::max(total_, written_ + size);
  const auto failed = [&](int err) {
    fail(output_, fmt::format("write failed after {} of {} bytes", written_, whole), err);
  };
  std::size_t first = 0;  // the first piece not yet written in full
  for (std::size_t at = 0; at < size;) {
    const int count = static_cast<int>(std::min<std::size_t>(iov.size() - first, IOV_MAX));
    const ssize_t w = ::writev(temp_.fd(), iov.data() + first, count);
    if (w < 0) {
      if (errno == EINTR) continue;
      failed(errno);
    }
    // A write that takes nothing would loop for ever; report it as a full
    // device, which is what it means for a regular file.
    if (w == 0) failed(ENOSPC);
    at += static_cast<std::size_t>(w);
    written_ += static_cast<std::uint64_t>(w);
    // Skip what was written: whole pieces, then into the next one.
    for (auto left = static_cast<std::size_t>(w); left > 0;) {
      iovec& v = iov[first];
      const std::size_t n = std::min(left, v.iov_len);
      v.iov_base = static_cast<std::uint8_t*>(v.iov_base) + n;
      v.iov_len -= n;
      left -= n;
      if (v.iov_len == 0) ++first;
    }
  }
}

void OutputWriter::write(ByteView data) {
  const ByteView one[] = {data};
  write(one);
}

void OutputWriter::commit() {
  if (::fsync(temp_.fd()) != 0) fail(output_, "cannot flush the file to disk", errno);
  temp_.commit();
}

void write_output(RunFiles& run, const std::string& role, const fs::path& output,
                  std::span<const ByteView> pieces, RunFiles::Repeat repeat) {
  std::uint64_t total = 0;
  for (ByteView p : pieces) total += p.size();
  OutputWriter writer(run, role, output, total, repeat);
  writer.write(pieces);
  writer.commit();
}

void write_output(RunFiles& run, const std::string& role, const fs::path& output, ByteView data,
                  RunFiles::Repeat repeat) {
  const ByteView one[] = {data};
  write_output(run, role, output, one, repeat);
}

}  // namespace vrdl

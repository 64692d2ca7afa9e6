#include "volforge/raw_disk.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

#include "volforge/disk_io.h"
#include "volforge/volforge_abi.h"

namespace vrdl::volforge {
namespace {

constexpr std::int64_t kSector = VOLFORGE_SECTOR_SIZE;

DiskFailure os_failure(int code, const std::string& what, int err) {
  return DiskFailure{code, fmt::format("{}: {}", what, std::strerror(err))};
}

// "disk D, sectors S to E, failed at sector F": the whole transfer and the
// sector it stopped in, so that the operator knows how far it got.
std::string transfer_at(const std::string& what, const std::string& path, std::int32_t start, std::int32_t count,
                        std::int64_t done) {
  return fmt::format("{}: disk {}, sectors {} to {}, failed at sector {}", what, path, start,
                     static_cast<std::int64_t>(start) + count - 1, start + done / kSector);
}

std::int32_t sectors_of(std::uint64_t bytes) {
  return static_cast<std::int32_t>(std::min<std::uint64_t>(bytes / kSector, INT32_MAX));
}

}  // namespace

std::unique_ptr<RawDisk> RawDisk::open(const std::string& path) {
  // The type decides the flags; a FIFO or terminal is never opened (an open
  // could block or have effects). The type is checked again on the open
  // descriptor in case the path changed in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw os_failure(VOLFORGE_ERR_OPEN, "cannot open disk " + path, errno);
  bool is_file = S_ISREG(st.st_mode);
  if (!is_file && !S_ISBLK(st.st_mode))
    throw DiskFailure{VOLFORGE_ERR_OPEN, "cannot open disk " + path + ": neither an image file nor a block device"};
  int flags = O_RDWR | O_CLOEXEC | (is_file ? 0 : O_EXCL);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) throw os_failure(VOLFORGE_ERR_OPEN, "cannot open disk " + path, errno);
  std::uint64_t bytes = 0;
  bool same_type = ::fstat(fd, &st) == 0 && (is_file ? S_ISREG(st.st_mode) : S_ISBLK(st.st_mode));
  if (same_type && is_file) {
    bytes = static_cast<std::uint64_t>(st.st_size);
  } else if (same_type && ::ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
    int err = errno;
    ::close(fd);
    throw os_failure(VOLFORGE_ERR_OPEN, "cannot read the size of disk " + path, err);
  }
  if (!same_type) {
    ::close(fd);
    throw DiskFailure{VOLFORGE_ERR_OPEN, "cannot open disk " + path + ": it changed while being opened"};
  }
  // An image file is held as O_EXCL holds a block device: two card jobs on
  // one image would each write half of two cards.
  if (is_file && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK)
      throw DiskFailure{VOLFORGE_ERR_OPEN, "cannot open disk " + path + ": it is locked by another card job"};
    throw os_failure(VOLFORGE_ERR_OPEN, "cannot lock disk " + path, err);
  }
  return std::unique_ptr<RawDisk>(new RawDisk(path, fd, is_file, sectors_of(bytes)));
}

RawDisk::~RawDisk() {
  if (fd_ >= 0) ::close(fd_);
}

void RawDisk::check_range(const char* what, std::int32_t start, std::int32_t count) const {
  if (fd_ < 0) throw DiskFailure{VOLFORGE_ERR_NOT_OPEN, fmt::format("{}: disk {} is closed", what, path_)};
  if (start < 0 || count < 0)
    throw DiskFailure{VOLFORGE_ERR_ARGUMENT, fmt::format("{}: negative start {} or count {}", what, start, count)};
  std::int64_t end = static_cast<std::int64_t>(start) + count;
  std::int64_t limit = capacity_;
  if (is_file_) {
    // The file may have been cut short since it was opened; writing past
    // its end would grow it.
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw os_failure(VOLFORGE_ERR_IO, fmt::format("{}: disk {}", what, path_), errno);
    limit = std::min<std::int64_t>(limit, st.st_size / kSector);
  }
  if (end > limit)
    throw DiskFailure{VOLFORGE_ERR_RANGE, fmt::format("{}: sectors {} to {} lie beyond the end of disk {} ({} sectors)",
                                                      what, start, end - 1, path_, limit)};
}

void RawDisk::read(std::int32_t start, std::int32_t count, std::uint8_t* buf) {
  check_range("Py_DiskRead", start, count);
  std::int64_t total = count * kSector, done = 0;
  while (done < total) {
    ssize_t n = disk_pread(fd_, buf + done, static_cast<std::size_t>(total - done), start * kSector + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw os_failure(VOLFORGE_ERR_IO, transfer_at("Py_DiskRead", path_, start, count, done), errno);
    if (n == 0)
      throw DiskFailure{VOLFORGE_ERR_IO, fmt::format("Py_DiskRead: disk {} ended at byte {}", path_,
                                                     start * kSector + done)};
    done += n;
  }
}

void RawDisk::write(std::int32_t start, std::int32_t count, const std::uint8_t* buf) {
  check_range("Py_DiskWrite", start, count);
  std::int64_t total = count * kSector, done = 0;
  while (done < total) {
    ssize_t n = disk_pwrite(fd_, buf + done, static_cast<std::size_t>(total - done), start * kSector + done);
    if (n < 0 && errno == EINTR) continue;
    // A device that has gone fails with EIO, ENODEV or ENXIO, often after
    // a short write: the text says where the transfer stopped.
    if (n <= 0)
      throw os_failure(VOLFORGE_ERR_IO, transfer_at("Py_DiskWrite", path_, start, count, done), n < 0 ? errno : EIO);
    done += n;
  }
}

void RawDisk::close() {
  if (fd_ < 0) return;
  int fd = fd_;
  fd_ = -1;
  int err = disk_fsync(fd) != 0 ? errno : 0;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) throw os_failure(VOLFORGE_ERR_IO, "Py_CloseDisk: disk " + path_, err);
}

}  // namespace vrdl::volforge

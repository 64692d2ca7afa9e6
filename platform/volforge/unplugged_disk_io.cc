// The disk calls of libVolforge-unplug.so, the card writer library's test
// build: a disk that is pulled out in the middle of a job. Nothing of it is
// in libVolforge.so.
//
//   VOLFORGE_UNPLUG_AFTER=N   the first N sectors written in the process
//                             reach the disk, and then it goes: a write that
//                             would cross the Nth ends short after it, and
//                             every later read, write and flush fails (N = 0:
//                             from the start)
//   VOLFORGE_UNPLUG_ERRNO=E   the error they fail with: EIO (the default),
//                             ENODEV or ENXIO, what a block device gives once
//                             it has gone
//
// Without VOLFORGE_UNPLUG_AFTER the disk never goes. A value that is not
// one of these ends the process at the first call: a test that means to
// unplug a disk must not silently run with a good one.
#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "volforge/disk_io.h"

namespace vrdl::volforge {
namespace {

[[noreturn]] void refuse(const char* name, const char* value) {
  std::fprintf(stderr, "libVolforge-unplug: %s=\"%s\" is not valid\n", name, value);
  std::abort();
}

struct Unplug {
  bool armed = false;
  std::uint64_t bytes_left = 0;  // before the disk goes
  int error = EIO;
  std::atomic<std::uint64_t> written{0};

  Unplug() {
    if (const char* after = std::getenv("VOLFORGE_UNPLUG_AFTER")) {
      char* end = nullptr;
      errno = 0;
      const unsigned long long sectors = std::strtoull(after, &end, 10);
      if (*after == '\0' || *after == '-' || *end != '\0' || errno != 0 || sectors > (UINT64_MAX >> 9))
        refuse("VOLFORGE_UNPLUG_AFTER", after);
      armed = true;
      bytes_left = sectors * 512;
    }
    if (const char* name = std::getenv("VOLFORGE_UNPLUG_ERRNO")) {
      const std::string e = name;
      if (e == "EIO") error = EIO;
      else if (e == "ENODEV") error = ENODEV;
      else if (e == "ENXIO") error = ENXIO;
      else refuse("VOLFORGE_UNPLUG_ERRNO", name);
    }
  }

  // True, with errno set, once the disk has gone.
  bool gone() {
    if (!armed || written.load() < bytes_left) return false;
    errno = error;
    return true;
  }
};

Unplug& unplug() {
  static Unplug u;
  return u;
}

}  // namespace

ssize_t disk_pread(int fd, void* buf, std::size_t count, off_t offset) {
  if (unplug().gone()) return -1;
  return ::pread(fd, buf, count, offset);
}

ssize_t disk_pwrite(int fd, const void* buf, std::size_t count, off_t offset) {
  Unplug& u = unplug();
  if (u.gone()) return -1;
  if (!u.armed) return ::pwrite(fd, buf, count, offset);
  const std::uint64_t room = u.bytes_left - u.written.load();
  const ssize_t n = ::pwrite(fd, buf, count < room ? count : static_cast<std::size_t>(room), offset);
  if (n > 0) u.written += static_cast<std::uint64_t>(n);
  return n;
}

int disk_fsync(int fd) {
  if (unplug().gone()) return -1;
  return ::fsync(fd);
}

}  // namespace vrdl::volforge

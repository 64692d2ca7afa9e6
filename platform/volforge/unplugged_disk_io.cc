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
//                             it has gone, or any errno number from 1 to
//                             4095 (28: ENOSPC, a full disk)
//
// Without VOLFORGE_UNPLUG_AFTER the disk never goes. A value that is not
// one of these ends the process at the first call, with a message that
// says what is taken and exit status 125: a test that means to unplug a
// disk must not silently run with a good one.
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

// No abort: the refusal is the test's own setting at fault, not a crash.
[[noreturn]] void refuse(const char* name, const char* value, const char* taken) {
  std::fprintf(stderr, "libVolforge-unplug: %s=\"%s\" is not valid: give %s\n", name, value, taken);
  std::fflush(stderr);
  std::_Exit(125);
}

// A decimal number from `min` to `max`, else nothing.
bool parse_decimal(const char* text, unsigned long long min, unsigned long long max, unsigned long long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text, &end, 10);
  return *text >= '0' && *text <= '9' && *end == '\0' && errno == 0 && value >= min && value <= max;
}

struct Unplug {
  bool armed = false;
  std::uint64_t bytes_left = 0;  // before the disk goes
  int error = EIO;
  std::atomic<std::uint64_t> written{0};

  Unplug() {
    if (const char* after = std::getenv("VOLFORGE_UNPLUG_AFTER")) {
      unsigned long long sectors = 0;
      if (!parse_decimal(after, 0, UINT64_MAX >> 9, sectors))
        refuse("VOLFORGE_UNPLUG_AFTER", after, "a number of sectors");
      armed = true;
      bytes_left = sectors * 512;
    }
    if (const char* name = std::getenv("VOLFORGE_UNPLUG_ERRNO")) {
      const std::string e = name;
      unsigned long long number = 0;
      if (e == "EIO") error = EIO;
      else if (e == "ENODEV") error = ENODEV;
      else if (e == "ENXIO") error = ENXIO;
      else if (parse_decimal(name, 1, 4095, number)) error = static_cast<int>(number);
      else refuse("VOLFORGE_UNPLUG_ERRNO", name, "EIO, ENODEV, ENXIO or an errno number from 1 to 4095");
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

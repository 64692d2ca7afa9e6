/*
 * Hands each disk call straight to the system, so short counts, EINTR and errno reach RawDisk's
 * loops unchanged.
 */
#include "volforge/disk_io.h"

#include <unistd.h>

namespace vrdl::volforge {

ssize_t disk_pread(int fd, void* buf, std::size_t count, off_t offset) { return ::pread(fd, buf, count, offset); }

ssize_t disk_pwrite(int fd, const void* buf, std::size_t count, off_t offset) {
  return ::pwrite(fd, buf, count, offset);
}

int disk_fsync(int fd) { return ::fsync(fd); }

}  // namespace vrdl::volforge

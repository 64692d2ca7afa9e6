// The system calls a raw disk makes on its open descriptor. They sit apart
// from RawDisk so that the library's test build, libVolforge-unplug.so, can
// put a disk that goes away in the middle of a job in their place
// (unplugged_disk_io.cc); libVolforge.so links disk_io.cc, which only calls
// the system.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace vrdl::volforge {

// As pread(2), pwrite(2) and fsync(2): the same results, errno set on failure.
ssize_t disk_pread(int fd, void* buf, std::size_t count, off_t offset);
ssize_t disk_pwrite(int fd, const void* buf, std::size_t count, off_t offset);
int disk_fsync(int fd);

}  // namespace vrdl::volforge

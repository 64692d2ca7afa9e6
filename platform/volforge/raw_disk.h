// One open disk of the card writer library: an image file or a block device,
// read and written in whole sectors with pread/pwrite (the calls of
// disk_io.h). Every transfer is checked against the capacity taken when the
// disk was opened (and, for a file, against its size at the time of the
// transfer), so a file never grows. A failed transfer's text names the disk,
// the sectors asked for and the sector it stopped at.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vrdl::volforge {

// What went wrong, with a text that names the disk and the sectors.
struct DiskFailure {
  int code;  // a VOLFORGE_ERR_* value
  std::string reason;
};

class RawDisk {
 public:
  // Opens `path`: a regular file read-write as it is, a block device
  // read-write and exclusive. Anything else, or a failed open, is refused.
  // Throws DiskFailure.
  static std::unique_ptr<RawDisk> open(const std::string& path);

  ~RawDisk();  // closes without flushing when close() was not called
  RawDisk(const RawDisk&) = delete;
  RawDisk& operator=(const RawDisk&) = delete;

  const std::string& path() const { return path_; }
  // Whole sectors, capped at INT32_MAX.
  std::int32_t capacity() const { return capacity_; }

  // `count` sectors from `start`, through `buf` (count * 512 bytes). Throw
  // DiskFailure; a range check fails before anything moves.
  void read(std::int32_t start, std::int32_t count, std::uint8_t* buf);
  void write(std::int32_t start, std::int32_t count, const std::uint8_t* buf);

  // Flushes and closes; the object is then closed whatever the outcome.
  // Throws DiskFailure when the flush or close failed. Idempotent.
  void close();

 private:
  RawDisk(std::string path, int fd, bool is_file, std::int32_t capacity)
      : path_(std::move(path)), fd_(fd), is_file_(is_file), capacity_(capacity) {}
  void check_range(const char* what, std::int32_t start, std::int32_t count) const;

  std::string path_;
  int fd_;
  bool is_file_;
  std::int32_t capacity_;
};

}  // namespace vrdl::volforge

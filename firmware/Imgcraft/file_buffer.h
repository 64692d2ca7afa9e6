// FileBuffer: the firmware object's fixed-size, zero-filled file buffer.
// A large buffer is a new mapping of zero pages (huge pages asked for), a
// small one, and every one under AddressSanitizer, comes from calloc, so no
// buffer costs a fill up front: the system hands out zeroed pages as they
// are first touched, and a package that reads only small files touches
// only a few.
// Move-only; a moved-from buffer is empty (size 0, data null).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bytes.h"

namespace vrdl {

class FileBuffer {
 public:
  // `size` zero bytes. Throws std::bad_alloc when they cannot be had.
  explicit FileBuffer(std::size_t size);
  ~FileBuffer();
  FileBuffer(FileBuffer&& other) noexcept;
  FileBuffer& operator=(FileBuffer&& other) noexcept;
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint8_t* begin() { return data_; }
  std::uint8_t* end() { return data_ + size_; }
  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + size_; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }
  std::uint8_t& back() { return data_[size_ - 1]; }
  std::uint8_t back() const { return data_[size_ - 1]; }

  operator MutableByteView() { return {data_, size_}; }
  operator ByteView() const { return {data_, size_}; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace vrdl

#include "Imgcraft/file_buffer.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace vrdl {

FileBuffer::FileBuffer(std::size_t size) {
  if (size == 0) return;
  // calloc, not new + fill: large blocks arrive as fresh zeroed pages, which
  // a fill would touch, every one, at once.
  data_ = static_cast<std::uint8_t*>(std::calloc(size, 1));
  if (!data_) throw std::bad_alloc();
  size_ = size;
}

FileBuffer::~FileBuffer() { std::free(data_); }

FileBuffer::FileBuffer(FileBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

FileBuffer& FileBuffer::operator=(FileBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

}  // namespace vrdl

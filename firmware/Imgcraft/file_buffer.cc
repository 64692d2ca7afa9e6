#include "Imgcraft/file_buffer.h"

#include <cstdlib>
#include <new>
#include <utility>

#if defined(__unix__)
#include <sys/mman.h>
#endif

namespace vrdl {

namespace {

// From this size on the bytes are mapped from the system directly. calloc
// may hand out a block that was used before and must then clear all of it
// (16 MiB written, every page touched); a new mapping's pages are zero and
// cost nothing until they are first written.
constexpr std::size_t kMappedSize = std::size_t{1} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

#if defined(__SANITIZE_ADDRESS__)
#define VRDL_FILE_BUFFER_FROM_CALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VRDL_FILE_BUFFER_FROM_CALLOC 1
#endif
#endif

bool mapped(std::size_t size) {
#if defined(__unix__) && !defined(VRDL_FILE_BUFFER_FROM_CALLOC)
  // Under AddressSanitizer every buffer comes from calloc, whose blocks it
  // guards: a read or write past the buffer's end is then reported.
  return size >= kMappedSize;
#else
  (void)size;
  return false;
#endif
}

std::uint8_t* allocate(std::size_t size) {
#if defined(__unix__)
  if (mapped(size)) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    // A large file read through the buffer faults in one page per 2 MiB
    // instead of per 4 KiB; only a hint.
    if (size >= 2 * kHugePage) (void)madvise(p, size, MADV_HUGEPAGE);
#endif
    return static_cast<std::uint8_t*>(p);
  }
#endif
  // calloc, not new + fill: a fill would touch every page at once.
  void* p = std::calloc(size, 1);
  if (!p) throw std::bad_alloc();
  return static_cast<std::uint8_t*>(p);
}

void release(std::uint8_t* data, std::size_t size) {
  if (!data) return;
#if defined(__unix__)
  if (mapped(size)) {
    munmap(data, size);
    return;
  }
#endif
  std::free(data);
}

}  // namespace

FileBuffer::FileBuffer(std::size_t size) {
  if (size == 0) return;
  data_ = allocate(size);
  size_ = size;
}

FileBuffer::~FileBuffer() { release(data_, size_); }

FileBuffer::FileBuffer(FileBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

FileBuffer& FileBuffer::operator=(FileBuffer&& other) noexcept {
  if (this != &other) {
    release(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

}  // namespace vrdl

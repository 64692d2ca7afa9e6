/*
 * Writes bytes to a new owner-only file that lives as long as its object, and draws random
 * hexadecimal text. Both loops go on after short transfers and interrupted calls.
 */
#include "Imgcraft/private_copy.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "core/error.h"

namespace vrdl {

namespace {

std::string os_error(const std::string& what, int err) {
  return fmt::format("{}: {}", what, std::strerror(err));
}

}  // namespace

PrivateFileCopy::PrivateFileCopy(std::string path, ByteView data) : path_(std::move(path)) {
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw Error(os_error(fmt::format("cannot create {}", path_), errno), "IOError");
  std::size_t done = 0;
  int err = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Closing can report a delayed write error; an earlier write error takes precedence.
  if (::close(fd) != 0 && err == 0) err = errno;
  // The file must be removed here, because the destructor does not run for an object whose
  // constructor throws.
  if (err != 0) {
    ::unlink(path_.c_str());
    throw Error(os_error(fmt::format("cannot write {}", path_), err), "IOError");
  }
}

PrivateFileCopy::~PrivateFileCopy() { ::unlink(path_.c_str()); }

std::string random_hex_name(std::size_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::vector<unsigned char> bytes(n);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::getrandom(bytes.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw Error(os_error("random source", errno), "OSError");
    }
    got += static_cast<std::size_t>(r);
  }
  std::string out(n, '0');
  // The low four bits pick the digit, so 0x3A gives 'A'; 256 values divide evenly over 16 digits,
  // which favours none.
  for (std::size_t i = 0; i < n; ++i) out[i] = kDigits[bytes[i] & 0x0F];
  return out;
}

}  // namespace vrdl

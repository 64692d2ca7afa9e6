#include "Otamill/safe_write.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "core/error.h"
#include "core/output_file.h"
#include "core/same_file.h"

namespace vrdl {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const fs::path& output, const std::string& what, int err) {
  throw Error(fmt::format("{}: {}: {}", output.string(), what, std::strerror(err)), "IOError");
}

}  // namespace

void write_file_atomically(const fs::path& output, ByteView data) {
  const ByteView one[] = {data};
  write_pieces_atomically(output, one);
}

void write_pieces_atomically(const fs::path& output, std::span<const ByteView> pieces) {
  std::size_t total = 0;
  for (ByteView p : pieces) total += p.size();
  OutputTemp temp(output);
  const int fd = temp.fd();
  // Gathered writes: the pieces go out in as few calls as the system
  // takes, never copied together first.
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  for (ByteView p : pieces)
    if (!p.empty()) iov.push_back({const_cast<std::uint8_t*>(p.data()), p.size()});
  std::size_t first = 0;  // the first piece not yet written in full
  for (std::size_t at = 0; at < total;) {
    const int count = static_cast<int>(std::min<std::size_t>(iov.size() - first, IOV_MAX));
    const ssize_t w = ::writev(fd, iov.data() + first, count);
    if (w < 0) {
      if (errno == EINTR) continue;
      fail(output, fmt::format("write failed after {} of {} bytes", at, total), errno);
    }
    // A write that takes nothing would loop for ever; report it as a full
    // device, which is what it means for a regular file.
    if (w == 0) fail(output, fmt::format("write failed after {} of {} bytes", at, total), ENOSPC);
    at += static_cast<std::size_t>(w);
    // Skip what was written: whole pieces, then into the next one.
    for (auto left = static_cast<std::size_t>(w); left > 0;) {
      iovec& v = iov[first];
      const std::size_t n = std::min(left, v.iov_len);
      v.iov_base = static_cast<std::uint8_t*>(v.iov_base) + n;
      v.iov_len -= n;
      left -= n;
      if (v.iov_len == 0) ++first;
    }
  }
  if (fsync(fd) != 0) fail(output, "cannot flush the file to disk", errno);
  temp.commit();
}

void refuse_output_over_input(const fs::path& output, const fs::path& input) {
  const RunInput package[] = {{"package", input}};
  refuse_output_over_inputs(output, "output file", package);
}

}  // namespace vrdl

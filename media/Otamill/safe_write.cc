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
  const fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
  std::string tmp;
  int fd = create_output_temp(output, tmp);
  if (fd < 0) fail(output, fmt::format("cannot create a file in {}", folder.string()), errno);
  try {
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
    const int rc = ::close(fd);
    fd = -1;
    if (rc != 0) fail(output, "cannot close the file", errno);
    if (std::rename(tmp.c_str(), output.c_str()) != 0) fail(output, "cannot put the file in place", errno);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  // Make the rename itself durable. The file is complete and in place by
  // now, so a folder that cannot be flushed is not a failure of the write.
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)fsync(dfd);
    ::close(dfd);
  }
}

void refuse_output_over_input(const fs::path& output, const fs::path& input) {
  std::error_code ec;
  if (fs::equivalent(output, input, ec) && !ec)
    throw Error(fmt::format("{}: the output file is the package {}; refusing to overwrite it",
                            output.string(), input.string()),
                "ValueError");
}

}  // namespace vrdl

#include "Otamill/safe_write.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "core/error.h"

namespace vrdl {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const fs::path& output, const std::string& what, int err) {
  throw Error(fmt::format("{}: {}: {}", output.string(), what, std::strerror(err)), "IOError");
}

}  // namespace

void write_file_atomically(const fs::path& output, ByteView data) {
  const fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
  std::string tmp = (folder / (output.filename().string() + ".tmp-XXXXXX")).string();
  int fd = mkstemp(tmp.data());
  if (fd < 0) fail(output, fmt::format("cannot create a file in {}", folder.string()), errno);
  try {
    // mkstemp makes the file private; the output is an ordinary readable file.
    if (fchmod(fd, 0644) != 0) fail(output, "cannot set the file mode", errno);
    for (std::size_t at = 0; at < data.size();) {
      const ssize_t w = ::write(fd, data.data() + at, data.size() - at);
      if (w < 0) {
        if (errno == EINTR) continue;
        fail(output, fmt::format("write failed after {} of {} bytes", at, data.size()), errno);
      }
      // A write that takes nothing would loop for ever; report it as a full
      // device, which is what it means for a regular file.
      if (w == 0) fail(output, fmt::format("write failed after {} of {} bytes", at, data.size()), ENOSPC);
      at += static_cast<std::size_t>(w);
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

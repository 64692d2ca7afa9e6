#include "flashtalk/session_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/printf.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/error.h"
#include "core/output_file.h"

namespace vrdl::flashtalk_detail {

namespace {

// Closes a descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Must be called before any other call that could overwrite errno.
std::string reason() { return std::strerror(errno); }

}  // namespace

std::optional<std::uint64_t> regular_file_size(const std::string& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, ec);
  // The file can vanish between the two calls; that counts as missing too.
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

Bytes read_source_file(const std::string& path, std::uint64_t length) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw Error(fmt::format("cannot open data file {}: {}", path, reason()), "IOError");
  Bytes data(static_cast<std::size_t>(length));
  std::size_t done = 0;
  // One read may deliver less than asked, so `done` keeps the place: 10 bytes may come as 6 and
  // then 4. With a length of 0 just the open is tested.
  while (done < data.size()) {
    const ssize_t n = ::read(fd.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error(fmt::format("cannot read data file {}: {}", path, reason()), "IOError");
    // The file has become shorter since its size was taken. Bytes added since then are not read.
    if (n == 0)
      throw Error(fmt::format("data file {} ended after {} of {} bytes", path, done, data.size()), "IOError");
    done += static_cast<std::size_t>(n);
  }
  return data;
}

void write_dump_file(RunFiles& run, const std::string& path, ByteView data) {
  write_output(run, kDumpRole, path, data, RunFiles::Repeat::allowed);
}

std::uint64_t readable_file_size(const std::string& path, const char* missing_format) {
  const auto size = regular_file_size(path);
  if (!size) throw Error(fmt::sprintf(missing_format, path));
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw Error(fmt::format("cannot open data file {}: {}", path, reason()), "IOError");
  return *size;
}

void check_dump_place(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path p(path);
  const fs::path folder = p.parent_path().empty() ? fs::path(".") : p.parent_path();
  if (!fs::is_directory(folder, ec))
    throw Error(fmt::format("cannot create dump file {}: folder {} does not exist", path, folder.string()), "IOError");
  (void)output_destination(p);
}

}  // namespace vrdl::flashtalk_detail

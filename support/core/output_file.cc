#include "core/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace vrdl {

namespace fs = std::filesystem;

namespace {

// Six name characters as mkstemp picks them; the file is made with
// O_EXCL, so a name that is taken is only tried again.
std::string random_suffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  std::string s(6, 'X');
  for (char& c : s) c = kChars[pick(gen)];
  return s;
}

}  // namespace

int create_output_temp(const fs::path& output, std::string& path) {
  const fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
  const std::string stem = (folder / (output.filename().string() + ".tmp-")).string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem + random_suffix();
    // 0666: the kernel applies the umask (or the folder's default ACL), as
    // for any new file; mkstemp's 0600 would survive the rename.
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    // A file being replaced keeps its permissions; set-id bits are not
    // carried over to new contents.
    struct stat st {};
    if (::stat(output.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, st.st_mode & 0777) != 0) {
      const int e = errno;
      ::close(fd);
      ::unlink(name.c_str());
      errno = e;
      return -1;
    }
    path = std::move(name);
    return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace vrdl

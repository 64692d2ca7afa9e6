#include "devsim/endpoints.h"

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>

#include "core/error.h"

namespace vrdl::devsim {

namespace {
// Reads errno, so clean-up between the failed call and this one must save and restore it.
[[noreturn]] void fail(const std::string& what) {
  throw Error(fmt::format("vrdl-devsim: {}: {}", what, std::strerror(errno)), "OSError");
}
}  // namespace

Pty::Pty() {
  char name[256] = {};
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) fail("cannot open a pseudo-terminal");
  path_ = name;
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  termios t{};
  if (::tcgetattr(slave_, &t) != 0) fail("tcgetattr " + path_);
  ::cfmakeraw(&t);
  ::cfsetispeed(&t, B115200);
  ::cfsetospeed(&t, B115200);
  if (::tcsetattr(slave_, TCSANOW, &t) != 0) fail("tcsetattr " + path_);
  // After the slave's own open, so that only the host's are counted.
  watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ < 0) fail("inotify_init1");
  if (::inotify_add_watch(watch_, path_.c_str(), IN_OPEN | IN_CLOSE) < 0) fail("inotify_add_watch " + path_);
}

Pty::~Pty() {
  if (watch_ >= 0) ::close(watch_);
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

void Pty::discard_host_bytes() {
  // What the terminal still holds on its way, then what the master side has
  // taken in already.
  ::tcflush(slave_, TCOFLUSH);
  const int flags = ::fcntl(master_, F_GETFL);
  ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
  char buf[4096];
  while (::read(master_, buf, sizeof buf) > 0) {
  }
  ::fcntl(master_, F_SETFL, flags);
}

bool Pty::host_left() {
  bool left = false;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(watch_, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return left;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      if (ev->mask & IN_OPEN) ++opens_;
      if ((ev->mask & IN_CLOSE) && opens_ > 0 && --opens_ == 0) left = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
}

UnixListener::UnixListener(std::string path) : path_(std::move(path)) {
  sockaddr_un addr{};
  // The path needs room for its terminating zero, so a length equal to the field's size is refused
  // too.
  if (path_.empty() || path_.size() >= sizeof(addr.sun_path))
    throw Error(fmt::format("vrdl-devsim: socket path \"{}\" is empty or too long", path_), "ValueError");
  struct stat st{};
  // lstat also finds a dangling symbolic link, which stat would report as absent.
  if (::lstat(path_.c_str(), &st) == 0)
    throw Error(fmt::format("vrdl-devsim: socket path {} exists already", path_), "OSError");
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) fail("socket");
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  // A failed bind has created no socket file, so only the later listen failure unlinks the path.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    const int e = errno;
    ::close(fd_);
    fd_ = -1;
    errno = e;
    fail("cannot listen at " + path_);
  }
  if (::listen(fd_, 1) != 0) {
    const int e = errno;
    ::close(fd_);
    ::unlink(path_.c_str());
    fd_ = -1;
    errno = e;
    fail("listen " + path_);
  }
}

UnixListener::~UnixListener() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
}

// Returns -1 when the connection vanished or a signal came, and the caller just polls again. The
// caller owns and closes the returned descriptor.
int UnixListener::accept_one() {
  const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0 && errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) fail("accept " + path_);
  return c;
}

}  // namespace vrdl::devsim

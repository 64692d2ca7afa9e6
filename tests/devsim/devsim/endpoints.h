// Where vrdl-devsim serves the device: a new pseudo-terminal, or a Unix
// stream socket (the one libPortbridge-sim.so connects to). Failures throw
// Error naming what failed.
#pragma once

#include <string>

namespace vrdl::devsim {

// A pseudo-terminal. The device works the master side; the host opens
// `path`. The slave is held open too, raw 8N1 at 115200 bit/s: the master
// then never sees a hang-up between two host sessions, and nothing is
// echoed before the host sets the line up. The opens and closes of `path`
// are watched instead, so that the device still learns when the host went
// away.
class Pty {
 public:
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int master() const { return master_; }
  const std::string& path() const { return path_; }
  // True when, since the last call, every open of `path` by others was
  // closed again (the host went away: ended, failed or was killed); false
  // while one is held, or when none came.
  bool host_left();
  // Readable when there is news for host_left.
  int watch_fd() const { return watch_; }
  // Drops what a host that went away wrote and the device has not read: it
  // was meant for that host's board, not the next one.
  void discard_host_bytes();

 private:
  int master_ = -1;
  int slave_ = -1;
  int watch_ = -1;  // inotify: opens and closes of `path`
  int opens_ = 0;   // of `path`, not yet closed, by others than this object
  std::string path_;
};

// A listening Unix stream socket at `path`, removed again on destruction.
// Refuses a path where anything exists already.
class UnixListener {
 public:
  explicit UnixListener(std::string path);
  ~UnixListener();
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // The next connection (owned by the caller), or -1 when none is waiting.
  int accept_one();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace vrdl::devsim

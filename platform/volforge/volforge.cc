// libVolforge.so: the card writer library. It keeps one selected disk path
// and at most one open disk for the process, and carries the card job's
// messages to the host's sink. Every entry point catches everything: no C++
// exception crosses the ABI.

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "volforge/raw_disk.h"
#include "volforge/volforge_abi.h"

namespace vrdl::volforge {
namespace {

// --- message sink -----------------------------------------------------------

void default_message(void*, int level, int device_index, const char* text, int length) {
  static const char* const names[] = {"MSGBOX", "LOG", "STATUS", "ERROR", "PROGRESS"};
  std::string tag = (level >= 0 && level <= 4) ? names[level] : std::to_string(level);
  std::string line = fmt::format("volforge [{}] device {}: {}\n", tag, device_index,
                                 std::string_view(text, static_cast<std::size_t>(length)));
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void default_progress(void*, int percent) {
  std::string line = fmt::format("volforge [PROGRESS]: {}%\n", percent);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Recursive, so that a sink may itself send a message.
struct Sink {
  std::recursive_mutex mu;
  volforge_message_fn on_message = default_message;
  volforge_progress_fn on_progress = default_progress;
  void* user = nullptr;
};

Sink& sink() {
  static Sink* s = new Sink;  // never destroyed: messages may come during exit
  return *s;
}

void deliver_message(int level, int device_index, std::string_view text) {
  std::string copy(text);  // zero-terminated for the sink
  Sink& s = sink();
  std::lock_guard<std::recursive_mutex> l(s.mu);
  s.on_message(s.user, level, device_index, copy.c_str(), static_cast<int>(copy.size()));
}

void deliver_progress(int percent) {
  Sink& s = sink();
  std::lock_guard<std::recursive_mutex> l(s.mu);
  s.on_progress(s.user, percent);
}

void diagnose(const std::string& text) { deliver_message(VOLFORGE_MSG_LOG, -1, text); }

// --- the disk ---------------------------------------------------------------

struct DiskState {
  std::mutex mu;
  std::string selected;
  std::unique_ptr<RawDisk> open;
};

DiskState& disk() {
  static DiskState* d = new DiskState;  // never destroyed, like the sink
  return *d;
}

// Runs `body` on the open disk under the lock; refusals become their code
// and a diagnostic.
template <typename Body>
int with_disk(const char* what, Body body) {
  try {
    DiskState& d = disk();
    std::lock_guard<std::mutex> l(d.mu);
    if (!d.open) throw DiskFailure{VOLFORGE_ERR_NOT_OPEN, std::string(what) + ": no disk is open"};
    return body(*d.open);
  } catch (const DiskFailure& f) {
    diagnose(f.reason);
    return f.code;
  } catch (const std::exception& e) {
    diagnose(std::string(what) + ": " + e.what());
    return VOLFORGE_ERR_IO;
  } catch (...) {
    return VOLFORGE_ERR_IO;
  }
}

}  // namespace
}  // namespace vrdl::volforge

using namespace vrdl::volforge;

extern "C" {

VOLFORGE_API int Py_OpenDisk(void) {
  try {
    DiskState& d = disk();
    std::lock_guard<std::mutex> l(d.mu);
    if (d.open) {
      try {
        d.open->close();
      } catch (const DiskFailure& f) {
        diagnose(f.reason);
      }
      d.open.reset();
    }
    if (d.selected.empty()) throw DiskFailure{VOLFORGE_ERR_NOT_OPEN, "Py_OpenDisk: no disk has been selected"};
    auto opened = RawDisk::open(d.selected);
    int capacity = opened->capacity();
    if (capacity <= 0) {
      diagnose(fmt::format("Py_OpenDisk: disk {} holds no whole sector", d.selected));
      return 0;
    }
    d.open = std::move(opened);
    return capacity;
  } catch (const DiskFailure& f) {
    diagnose(f.reason);
    return f.code;
  } catch (...) {
    return VOLFORGE_ERR_OPEN;
  }
}

VOLFORGE_API int Py_DiskRead(int start, int count, uint8_t* buf) {
  if (!buf) return VOLFORGE_ERR_ARGUMENT;
  return with_disk("Py_DiskRead", [&](RawDisk& disk) {
    disk.read(start, count, buf);
    return count;
  });
}

VOLFORGE_API int Py_DiskWrite(int start, int count, const uint8_t* buf) {
  if (!buf) return VOLFORGE_ERR_ARGUMENT;
  return with_disk("Py_DiskWrite", [&](RawDisk& disk) {
    disk.write(start, count, buf);
    return count;
  });
}

VOLFORGE_API int Py_CloseDisk(void) {
  try {
    DiskState& d = disk();
    std::lock_guard<std::mutex> l(d.mu);
    if (!d.open) throw DiskFailure{VOLFORGE_ERR_NOT_OPEN, "Py_CloseDisk: no disk is open"};
    std::unique_ptr<RawDisk> closing = std::move(d.open);
    closing->close();
    return 0;
  } catch (const DiskFailure& f) {
    diagnose(f.reason);
    return f.code;
  } catch (...) {
    return VOLFORGE_ERR_IO;
  }
}

VOLFORGE_API int Py_ShowMessage(int level, int device_index, const char* text, int length) {
  try {
    if (level == VOLFORGE_MSG_PROGRESS) {
      deliver_progress(device_index);
      return 0;
    }
    if (!text) return VOLFORGE_ERR_ARGUMENT;
    std::size_t n = length > 0 ? strnlen(text, static_cast<std::size_t>(length)) : 0;
    deliver_message(level, device_index, std::string_view(text, n));
  } catch (...) {
  }
  return 0;
}

VOLFORGE_API int Py_PyThreadExit(int code) {
  try {
    DiskState& d = disk();
    std::lock_guard<std::mutex> l(d.mu);
    if (!d.open) return 0;
    // A job that failed after opening never closes its disk; its writes are
    // flushed here so that what it wrote is on the disk when it ends.
    std::unique_ptr<RawDisk> closing = std::move(d.open);
    diagnose(fmt::format("job ended with code {} and disk {} open: closing it", code, closing->path()));
    closing->close();
    return 0;
  } catch (const DiskFailure& f) {
    diagnose(f.reason);
    return f.code;
  } catch (...) {
    return VOLFORGE_ERR_IO;
  }
}

VOLFORGE_API int Volforge_SetDisk(const char* path) {
  try {
    DiskState& d = disk();
    std::lock_guard<std::mutex> l(d.mu);
    d.selected = path ? path : "";
  } catch (...) {
  }
  return 0;
}

VOLFORGE_API void Volforge_SetSink(volforge_message_fn on_message, volforge_progress_fn on_progress, void* user) {
  try {
    Sink& s = sink();
    std::lock_guard<std::recursive_mutex> l(s.mu);
    s.on_message = on_message ? on_message : default_message;
    s.on_progress = on_progress ? on_progress : default_progress;
    s.user = user;
  } catch (...) {
  }
}

}  // extern "C"

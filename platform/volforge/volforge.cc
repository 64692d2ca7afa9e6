// libVolforge.so: the card writer library. It keeps one selected disk path
// and at most one open disk for the process, and carries the card job's
// messages to the host's sink. Every entry point catches everything: no C++
// exception crosses the ABI.

#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "cabi/entry_guard.h"
#include "cabi/message_sink.h"
#include "volforge/raw_disk.h"
#include "volforge/volforge_abi.h"

namespace vrdl::volforge {
namespace {

// --- message sink -----------------------------------------------------------

void default_message(void*, int level, int device_index, const char* text, int length) {
  vrdl::cabi::print_message("volforge", level, device_index, std::string_view(text, static_cast<std::size_t>(length)));
}

void default_progress(void*, int percent) {
  vrdl::cabi::print_line(fmt::format("volforge [PROGRESS]: {}%\n", percent));
}

using Sink = vrdl::cabi::MessageSink<volforge_progress_fn>;

Sink& sink() {
  static Sink* s = new Sink(default_message, default_progress);  // never destroyed: messages may come during exit
  return *s;
}

void deliver_message(int level, int device_index, std::string_view text) { sink().message(level, device_index, text); }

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

// A refusal of the disk: its reason diagnosed, its code given.
int refused(const DiskFailure& f) {
  diagnose(f.reason);
  return f.code;
}

// Runs `body` on the open disk under the lock; refusals become their code
// and a diagnostic, so do other failures (VOLFORGE_ERR_IO).
template <typename Body>
int with_disk(const char* what, Body body) {
  return vrdl::cabi::guard<DiskFailure>(
      VOLFORGE_ERR_IO,
      [&] {
        DiskState& d = disk();
        std::lock_guard<std::mutex> l(d.mu);
        if (!d.open) throw DiskFailure{VOLFORGE_ERR_NOT_OPEN, std::string(what) + ": no disk is open"};
        return body(*d.open);
      },
      refused, [what](const std::exception& e) { diagnose(std::string(what) + ": " + e.what()); });
}

}  // namespace
}  // namespace vrdl::volforge

using namespace vrdl::volforge;

extern "C" {

VOLFORGE_API int Py_OpenDisk(void) {
  return vrdl::cabi::guard<DiskFailure>(VOLFORGE_ERR_OPEN, [] {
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
  }, refused);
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
  return vrdl::cabi::guard<DiskFailure>(VOLFORGE_ERR_IO, [] {
    DiskState& d = disk();
    std::lock_guard<std::mutex> l(d.mu);
    if (!d.open) throw DiskFailure{VOLFORGE_ERR_NOT_OPEN, "Py_CloseDisk: no disk is open"};
    std::unique_ptr<RawDisk> closing = std::move(d.open);
    closing->close();
    return 0;
  }, refused);
}

VOLFORGE_API int Py_ShowMessage(int level, int device_index, const char* text, int length) {
  return vrdl::cabi::guard(0, [&] {
    if (level == VOLFORGE_MSG_PROGRESS) {
      sink().progress(device_index);
      return 0;
    }
    if (!text) return VOLFORGE_ERR_ARGUMENT;
    std::size_t n = length > 0 ? strnlen(text, static_cast<std::size_t>(length)) : 0;
    deliver_message(level, device_index, std::string_view(text, n));
    return 0;
  });
}

VOLFORGE_API int Py_PyThreadExit(int code) {
  return vrdl::cabi::guard<DiskFailure>(VOLFORGE_ERR_IO, [code] {
    DiskState& d = disk();
    std::lock_guard<std::mutex> l(d.mu);
    if (!d.open) return 0;
    // A job that failed after opening never closes its disk; its writes are
    // flushed here so that what it wrote is on the disk when it ends.
    std::unique_ptr<RawDisk> closing = std::move(d.open);
    diagnose(fmt::format("job ended with code {} and disk {} open: closing it", code, closing->path()));
    closing->close();
    return 0;
  }, refused);
}

VOLFORGE_API int Volforge_SetDisk(const char* path) {
  return vrdl::cabi::guard(0, [&] {
    DiskState& d = disk();
    std::lock_guard<std::mutex> l(d.mu);
    d.selected = path ? path : "";
    return 0;
  });
}

VOLFORGE_API void Volforge_SetSink(volforge_message_fn on_message, volforge_progress_fn on_progress, void* user) {
  vrdl::cabi::guard(0, [&] {
    sink().set(on_message, on_progress, user);
    return 0;
  });
}

}  // extern "C"

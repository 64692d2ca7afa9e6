/*
 * Loads libVolforge.so once, on first use, and hands out its entry points as a table of function
 * pointers. A SinkCapture goes through that table to register itself, and the library's callbacks
 * then find it again by the user pointer. The image helpers work on plain file descriptors and
 * throw when a file cannot be opened or read in full. Loop devices are made and removed through
 * the shell, and a failure to make one is an empty result, not an exception.
 */
#include "volkit/volkit.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <stdexcept>

#include "testkit/process.h"
#include "testkit/shell.h"

namespace vrdl::volkit {
namespace {

// The cast is unchecked: the caller must pair each name with its own function type.
template <typename Fn>
Fn resolve(void* handle, const char* name) {
  void* p = dlsym(handle, name);
  if (!p) throw std::runtime_error(std::string("libVolforge.so lacks ") + name);
  return reinterpret_cast<Fn>(p);
}

// The capture registered last, which alone may clear the sink.
SinkCapture* active = nullptr;

void on_message(void* user, int level, int device_index, const char* text, int length) {
  static_cast<SinkCapture*>(user)->messages.push_back({level, device_index, std::string(text, length)});
}
void on_progress(void* user, int percent) { static_cast<SinkCapture*>(user)->progress.push_back(percent); }

using testkit::quote;

}  // namespace

std::string volforge_path() { return std::string(VRDL_BIN_DIR) + "/libVolforge.so"; }

// The handle is never closed, so the pointers stay valid. If loading throws, the static stays
// unset and the next call tries again.
const Volforge& volforge() {
  static const Volforge v = [] {
    void* h = dlopen(volforge_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) throw std::runtime_error(std::string("cannot load libVolforge.so: ") + dlerror());
    Volforge r;
    r.open = resolve<volforge_open_fn>(h, "Py_OpenDisk");
    r.read = resolve<volforge_read_fn>(h, "Py_DiskRead");
    r.write = resolve<volforge_write_fn>(h, "Py_DiskWrite");
    r.close = resolve<volforge_close_fn>(h, "Py_CloseDisk");
    r.show = resolve<volforge_show_fn>(h, "Py_ShowMessage");
    r.exit = resolve<volforge_exit_fn>(h, "Py_PyThreadExit");
    r.set_disk = resolve<volforge_set_disk_fn>(h, "Volforge_SetDisk");
    r.set_sink = resolve<volforge_set_sink_fn>(h, "Volforge_SetSink");
    return r;
  }();
  return v;
}

SinkCapture::SinkCapture() {
  active = this;
  volforge().set_sink(&on_message, &on_progress, this);
}

SinkCapture::~SinkCapture() {
  // When a newer capture has taken over the sink, an older one going away must not disconnect it.
  if (active == this) {
    volforge().set_sink(nullptr, nullptr, nullptr);
    active = nullptr;
  }
}

std::string SinkCapture::diagnostics() const {
  std::string out;
  for (const auto& m : messages)
    if (m.level == VOLFORGE_MSG_LOG && m.device_index == -1) out += m.text + "\n";
  return out;
}

// Extending by ftruncate writes no data, so a fresh image starts as one hole.
void make_sparse_image(const fs::path& p, std::int64_t sectors, std::int64_t extra) {
  int fd = ::open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0 || ::ftruncate(fd, sectors * kSector + extra) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot make image " + p.string());
  }
  ::close(fd);
}

Bytes read_sectors(const fs::path& p, std::int64_t start, std::int64_t count) {
  Bytes out(static_cast<std::size_t>(count * kSector));
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + p.string());
  ssize_t n = ::pread(fd, out.data(), out.size(), start * kSector);
  ::close(fd);
  if (n != static_cast<ssize_t>(out.size())) throw std::runtime_error("short read of " + p.string());
  return out;
}

// The pairs are sector numbers, the end excluded.
std::vector<std::pair<std::int64_t, std::int64_t>> data_extents(const fs::path& p) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + p.string());
  off_t pos = 0;
  for (;;) {
    // Past the last data the seek fails, which ends the loop.
    off_t data = ::lseek(fd, pos, SEEK_DATA);
    if (data < 0) break;
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) break;
    // A hole at 3 * kSector + 1 gives end 4.
    std::int64_t first = data / kSector, end = (hole + kSector - 1) / kSector;
    // Rounding outwards can make neighbours touch or share a sector; they become one range.
    if (!out.empty() && out.back().second >= first)
      out.back().second = end;
    else
      out.emplace_back(first, end);
    pos = hole;
  }
  ::close(fd);
  return out;
}

std::optional<LoopDevice> LoopDevice::attach(const fs::path& image) {
  RunResult r = run("losetup --find --show " + quote(image.string()));
  std::string dev = r.output.substr(0, r.output.find('\n'));
  // The output includes standard error, so the text must look like a device path too.
  if (r.status != 0 || dev.rfind("/dev/", 0) != 0) return std::nullopt;
  return LoopDevice(dev);
}

LoopDevice::~LoopDevice() {
  // A moved-from object has an empty name and detaches nothing.
  if (!device_.empty()) run("losetup -d " + quote(device_));
}

RunResult run(const std::string& command_line) {
  const testkit::RunResult r = testkit::run_shell(command_line);
  return {r.status, r.out};
}

}  // namespace vrdl::volkit

// Test helpers for the card writer library: the real libVolforge.so opened
// with dlopen and every entry point resolved, a sink that records what
// reaches it, sparse image files, and a loop device over an image when the
// machine lets us make one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "volforge/volforge_abi.h"

namespace vrdl::volkit {

namespace fs = std::filesystem;

inline constexpr std::int64_t kSector = VOLFORGE_SECTOR_SIZE;

// Path of the built library.
std::string volforge_path();

struct Volforge {
  volforge_open_fn open = nullptr;
  volforge_read_fn read = nullptr;
  volforge_write_fn write = nullptr;
  volforge_close_fn close = nullptr;
  volforge_show_fn show = nullptr;
  volforge_exit_fn exit = nullptr;
  volforge_set_disk_fn set_disk = nullptr;
  volforge_set_sink_fn set_sink = nullptr;
};
const Volforge& volforge();

// Collects what reaches the library's sink while it lives.
class SinkCapture {
 public:
  SinkCapture();
  ~SinkCapture();
  SinkCapture(const SinkCapture&) = delete;
  SinkCapture& operator=(const SinkCapture&) = delete;

  struct Message {
    int level;
    int device_index;
    std::string text;
  };
  std::vector<Message> messages;
  std::vector<int> progress;
  // The texts of the library's own diagnostics (level 1, device -1), one per line.
  std::string diagnostics() const;
};

// A sparse file of `sectors` sectors plus `extra` bytes.
void make_sparse_image(const fs::path& p, std::int64_t sectors, std::int64_t extra = 0);

// `count` sectors of `p` from sector `start`, read directly.
Bytes read_sectors(const fs::path& p, std::int64_t start, std::int64_t count);

// Byte ranges of `p` that hold data (SEEK_DATA/SEEK_HOLE), sector-aligned
// outwards: which sectors were ever written in a fresh sparse file.
std::vector<std::pair<std::int64_t, std::int64_t>> data_extents(const fs::path& p);

// A loop device over an image file, detached when it goes away.
class LoopDevice {
 public:
  // nullopt when no loop device can be made here.
  static std::optional<LoopDevice> attach(const fs::path& image);
  LoopDevice(LoopDevice&& other) noexcept : device_(std::move(other.device_)) { other.device_.clear(); }
  ~LoopDevice();
  const std::string& device() const { return device_; }

 private:
  explicit LoopDevice(std::string device) : device_(std::move(device)) {}
  std::string device_;
};

// Runs a shell command line; its exit status and what it wrote (standard
// output and, unless the line redirects it, standard error).
// `command_line` run by the shell (testkit::run_shell): its status and its
// standard output and error together.
struct RunResult {
  int status = -1;
  std::string output;
};
RunResult run(const std::string& command_line);

}  // namespace vrdl::volkit

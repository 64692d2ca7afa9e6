// Test helpers for firmware packages: building them with the real vrdl-pack
// (from VRDL_BIN_DIR), loading libTomewell.so directly, and altering a built
// package or database image to make the damaged and hostile cases.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "testkit/process.h"
#include "tomewell/tomewell_abi.h"

namespace vrdl::packkit {

namespace fs = std::filesystem;

// Path of a built library or program.
std::string bin_path(const std::string& name);
inline std::string tomewell_path() { return bin_path("libTomewell.so"); }

// Programs run as every suite runs them (testkit/process.h).
using testkit::RunResult;
using testkit::run_program;
// Runs vrdl-pack with `args` in the folder `cwd`, capturing its output.
RunResult run_vrdl_pack(const std::vector<std::string>& args, const fs::path& cwd);

// Writes `files` (relative path -> content) and `manifest` (as manifest.json)
// into `folder`, then builds `folder`/`output` with vrdl-pack. Throws
// std::runtime_error with vrdl-pack's message when the build fails. A file
// above vrdl-pack's 16 MiB limit for an inner file (as another builder might
// pack one) is packed empty and then given its content in place, its file
// table row with it, so that the readers' own refusal can be tested.
fs::path build_package(const fs::path& folder, const nlohmann::json& manifest,
                       const std::map<std::string, Bytes>& files = {}, const std::string& output = "fw.pkg");

// Runs SQL on a package file (or any SQLite file).
void exec_sql(const fs::path& db_file, const std::string& sql);

// The database image stored in a package.
Bytes read_image(const fs::path& package);

// Stores `image` in the package; with fix_header the header's length and
// CRC-32 are set to match it, otherwise the header stays as it was.
void replace_image(const fs::path& package, ByteView image, bool fix_header = true);

// The image after running `sql` on it (with writable_schema allowed, so a
// test can plant schema entries of its own).
Bytes alter_image(ByteView image, const std::string& sql);

// A fresh image record carrying the two fixed words.
Bytes fresh_record();

// The library, opened with dlopen and every entry point resolved.
struct Tomewell {
  tomewell_open_fn open = nullptr;
  tomewell_temp_path_fn temp_path = nullptr;
  tomewell_read_fn read = nullptr;
  tomewell_close_fn close = nullptr;
  tomewell_add_fn add = nullptr;
  tomewell_memcmp_fn memcmp = nullptr;
  tomewell_show_fn show = nullptr;
  tomewell_progress_call_fn progress = nullptr;
  tomewell_set_sink_fn set_sink = nullptr;
};
const Tomewell& tomewell();

// Collects what reaches the library's sink while it lives (one at a time).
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
  std::vector<Message> messages() const;
  std::string text() const;  // every message text, one per line

 private:
  static void on_message(void* user, int level, int device_index, const char* text, int length);
  std::vector<Message> messages_;
};

}  // namespace vrdl::packkit

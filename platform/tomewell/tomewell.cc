// libTomewell.so: the firmware-script library. Opens packages (package_file.h)
// for the firmware object and carries operator messages to the host's sink.
//
// The image record (TOMEWELL_IMAGE_SIZE bytes) that the caller keeps per open
// package is laid out so:
//   0-7     the two fixed words, written by the caller, checked here
//   8-263   ":" and the package label, zero-terminated (cut to 254 bytes), so
//           that the record's leading text reads "VRFWPKG1:<label>"
//   264-267 handle of the open package, little-endian, never 0
//   268-271 a token of this process, so a record from elsewhere is refused
//   272-519 zero
// Every entry point catches everything: no C++ exception crosses the ABI.

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>

#include "cabi/entry_guard.h"
#include "cabi/message_sink.h"
#include "tomewell/package_file.h"
#include "tomewell/tomewell_abi.h"

namespace vrdl::tomewell {
namespace {

constexpr std::size_t kLabelOffset = 8;
constexpr std::size_t kLabelSpace = 256;
constexpr std::size_t kHandleOffset = 264;
constexpr std::size_t kTokenOffset = 268;
constexpr std::size_t kMaxDiagnostic = 1024;

// --- message sink -----------------------------------------------------------

void default_message(void*, int level, int device_index, const char* text, int length) {
  vrdl::cabi::print_message("tomewell", level, device_index, std::string_view(text, static_cast<std::size_t>(length)));
}

void default_progress(void*, int device_index, int percent) {
  vrdl::cabi::print_line(fmt::format("tomewell [PROGRESS] device {}: {}%\n", device_index, percent));
}

using Sink = vrdl::cabi::MessageSink<tomewell_progress_fn>;

Sink& sink() {
  static Sink* s = new Sink(default_message, default_progress);  // never destroyed: messages may come during exit
  return *s;
}

void deliver_message(int level, int device_index, std::string_view text) { sink().message(level, device_index, text); }

// The library's own reasons for a refusal go to the sink, at MSG_LOG.
void diagnose(const std::string& text) {
  deliver_message(1, -1, std::string_view(text).substr(0, kMaxDiagnostic));
}

// --- open packages ----------------------------------------------------------

struct OpenPackage {
  std::mutex mu;  // guards file and overlay
  std::unique_ptr<PackageFile> file;
  std::map<std::string, Bytes, std::less<>> overlay;
};

class Registry {
 public:
  Registry() : token_(std::random_device{}() | 1u) {}

  std::uint32_t token() const { return token_; }

  std::uint32_t add(std::shared_ptr<OpenPackage> p) {
    std::lock_guard<std::mutex> l(mu_);
    std::uint32_t id;
    do {
      id = next_++;
    } while (id == 0 || open_.count(id));
    open_[id] = std::move(p);
    return id;
  }

  std::shared_ptr<OpenPackage> find(std::uint32_t id, std::uint32_t token) {
    if (token != token_) return nullptr;
    std::lock_guard<std::mutex> l(mu_);
    auto it = open_.find(id);
    return it == open_.end() ? nullptr : it->second;
  }

  std::shared_ptr<OpenPackage> remove(std::uint32_t id, std::uint32_t token) {
    if (token != token_) return nullptr;
    std::lock_guard<std::mutex> l(mu_);
    auto it = open_.find(id);
    if (it == open_.end()) return nullptr;
    auto p = std::move(it->second);
    open_.erase(it);
    return p;
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::uint32_t, std::shared_ptr<OpenPackage>> open_;
  std::uint32_t next_ = 1;
  const std::uint32_t token_;
};

Registry& registry() {
  static Registry r;
  return r;
}

bool fixed_words_ok(const std::uint8_t* image) {
  return get_le32(image) == TOMEWELL_IMAGE_WORD0 && get_le32(image + 4) == TOMEWELL_IMAGE_WORD1;
}

std::shared_ptr<OpenPackage> find_package(const std::uint8_t* image) {
  return registry().find(get_le32(image + kHandleOffset), get_le32(image + kTokenOffset));
}

void fill_record(std::uint8_t* image, const std::string& label, std::uint32_t id) {
  std::memset(image + kLabelOffset, 0, TOMEWELL_IMAGE_SIZE - kLabelOffset);
  std::string text = ":" + label.substr(0, std::min(label.find('\0'), kLabelSpace - 2));
  std::memcpy(image + kLabelOffset, text.data(), text.size());
  put_le32(image + kHandleOffset, id);
  put_le32(image + kTokenOffset, registry().token());
}

// The guard of an entry that reads a package: a PackageError gives its own
// code, another failure `fallback`; both are diagnosed under the entry's name.
template <class Body>
int package_entry(const char* name, int fallback, Body&& body) {
  const auto say = [name](const std::exception& e) { diagnose(std::string(name) + ": " + e.what()); };
  return vrdl::cabi::guard<PackageError>(
      fallback, std::forward<Body>(body),
      [&](const PackageError& e) {
        say(e);
        return e.code();
      },
      say);
}

std::string temp_folder() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = (env && env[0] == '/') ? env : "/tmp";
  if (dir.back() != '/') dir.push_back('/');
  return dir;
}

}  // namespace
}  // namespace vrdl::tomewell

using namespace vrdl::tomewell;

extern "C" {

TOMEWELL_API int Py_OpenFirmware(const char* path, uint8_t* buffer, uint8_t* image) {
  return package_entry("Py_OpenFirmware", TOMEWELL_ERR_OPEN, [&]() -> int {
    if (!path || !buffer || !image) {
      diagnose("Py_OpenFirmware: null argument");
      return TOMEWELL_ERR_ARGUMENT;
    }
    if (!fixed_words_ok(image)) {
      diagnose(fmt::format("Py_OpenFirmware: {}: the image record does not carry the fixed words", path));
      return TOMEWELL_ERR_IMAGE;
    }
    auto pkg = std::make_shared<OpenPackage>();
    pkg->file = std::make_unique<PackageFile>(path);
    std::size_t n = pkg->file->read_image({buffer, TOMEWELL_DB_BUFFER_SIZE});
    std::string label = pkg->file->label();
    std::uint32_t id = registry().add(std::move(pkg));
    fill_record(image, label, id);
    return static_cast<int>(n);
  });
}

TOMEWELL_API const char* Py_GetTempPath(void) {
  static const std::string dir = temp_folder();
  return dir.c_str();
}

TOMEWELL_API int Py_ReadFileInFW(const uint8_t* image, const char* name, int offset, int size, uint8_t* buffer,
                                 int align) {
  return package_entry("Py_ReadFileInFW", TOMEWELL_ERR_READ, [&]() -> int {
    if (!image || !name || (!buffer && size > 0) || offset < 0 || size < 0 || align < 1)
      return TOMEWELL_ERR_ARGUMENT;
    if (!fixed_words_ok(image)) return TOMEWELL_ERR_IMAGE;
    auto pkg = find_package(image);
    if (!pkg) return TOMEWELL_ERR_IMAGE;
    std::lock_guard<std::mutex> l(pkg->mu);
    std::string_view key(name);
    std::size_t n = 0;
    auto added = pkg->overlay.find(key);
    if (added != pkg->overlay.end()) {
      const vrdl::Bytes& data = added->second;
      auto off = static_cast<std::size_t>(offset);
      if (off < data.size()) {
        n = std::min(data.size() - off, static_cast<std::size_t>(size));
        std::memcpy(buffer, data.data() + off, n);
      }
    } else {
      auto got = pkg->file->read_file(key, static_cast<std::uint64_t>(offset),
                                      {buffer, static_cast<std::size_t>(size)});
      if (!got) return 0;
      n = *got;
    }
    // Zero the rest of the last unit, so a reader of whole units sees no
    // stale bytes of an earlier read.
    auto unit = static_cast<std::size_t>(align);
    std::size_t end = std::min((n + unit - 1) / unit * unit, static_cast<std::size_t>(size));
    if (end > n) std::memset(buffer + n, 0, end - n);
    return static_cast<int>(n);
  });
}

TOMEWELL_API int Py_CloseFirmware(const uint8_t* image) {
  return vrdl::cabi::guard(TOMEWELL_ERR_IMAGE, [&]() -> int {
    if (!image) return TOMEWELL_ERR_ARGUMENT;
    auto pkg = registry().remove(vrdl::get_le32(image + kHandleOffset), vrdl::get_le32(image + kTokenOffset));
    return pkg ? 0 : TOMEWELL_ERR_IMAGE;
  });
}

TOMEWELL_API int Py_AddFileToFW(const uint8_t* image, const char* name, const uint8_t* buffer, int length) {
  return vrdl::cabi::guard(TOMEWELL_ERR_ARGUMENT, [&]() -> int {
    if (!image || !name || (!buffer && length > 0) || length < 0) return TOMEWELL_ERR_ARGUMENT;
    auto pkg = find_package(image);
    if (!pkg) return TOMEWELL_ERR_IMAGE;
    vrdl::Bytes data(buffer, buffer + length);
    std::lock_guard<std::mutex> l(pkg->mu);
    pkg->overlay.insert_or_assign(std::string(name), std::move(data));
    return length;
  });
}

TOMEWELL_API int Py_MemCmp(const uint8_t* p1, const uint8_t* p2, int size, int ignore_case) {
  if (size <= 0) return 0;
  if (!p1 || !p2) return INT32_MIN;
  for (int i = 0; i < size; ++i) {
    int a = p1[i], b = p2[i];
    if (ignore_case) {
      if (a >= 'A' && a <= 'Z') a += 'a' - 'A';
      if (b >= 'A' && b <= 'Z') b += 'a' - 'A';
    }
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

TOMEWELL_API int Py_ShowMessage(int level, int device_index, const char* text, int length) {
  return vrdl::cabi::guard(0, [&] {
    std::size_t n = (text && length > 0) ? strnlen(text, static_cast<std::size_t>(length)) : 0;
    deliver_message(level, device_index, std::string_view(text ? text : "", n));
    return 0;
  });
}

TOMEWELL_API int Py_UpdateProgress(int device_index, int percent) {
  return vrdl::cabi::guard(0, [&] {
    sink().progress(device_index, percent);
    return 0;
  });
}

TOMEWELL_API void Tomewell_SetSink(tomewell_message_fn on_message, tomewell_progress_fn on_progress, void* user) {
  vrdl::cabi::guard(0, [&] {
    sink().set(on_message, on_progress, user);
    return 0;
  });
}

}  // extern "C"

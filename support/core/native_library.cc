/*
 * Wraps dlopen, dlsym and dlclose in a move-only owner. A handle enters through try_open, which
 * records a failure as text; open builds on it and turns that text into an Error. Lookups go
 * through the handle until the destructor closes it or release hands it out.
 */
#include "core/native_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "core/error.h"

namespace vrdl {

namespace fs = std::filesystem;

fs::path program_folder() {
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

std::string beside_program(const std::string& file_name) { return (program_folder() / file_name).string(); }

NativeLibrary::~NativeLibrary() { close_native_library(handle_); }

NativeLibrary::NativeLibrary(NativeLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

NativeLibrary& NativeLibrary::operator=(NativeLibrary&& other) noexcept {
  if (this != &other) {
    // The library held so far is closed first, since overwriting handle_ would leak it; the
    // self-check keeps a self-move from closing the library it is to keep.
    close_native_library(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    error_ = std::move(other.error_);
  }
  return *this;
}

NativeLibrary NativeLibrary::try_open(const std::string& path) {
  NativeLibrary lib;
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  lib.handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib.handle_ == nullptr) {
    // dlerror forgets its message once read, so it is called once and the result kept.
    const char* why = dlerror();
    lib.error_ = why ? why : "cannot load " + path;
  }
  return lib;
}

NativeLibrary NativeLibrary::open(const std::string& path) {
  NativeLibrary lib = try_open(path);
  if (!lib) throw Error(lib.error(), "OSError");
  return lib;
}

void* NativeLibrary::find(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

void* NativeLibrary::symbol(const char* name) const {
  // Drops an error left by an earlier call, such as a failed find, so that the dlerror below
  // speaks of this lookup.
  dlerror();
  void* sym = handle_ ? dlsym(handle_, name) : nullptr;
  if (sym == nullptr) {
    const char* why = handle_ ? dlerror() : nullptr;
    throw Error(why ? why : fmt::format("undefined symbol: {}", name), "OSError");
  }
  return sym;
}

void* NativeLibrary::release() { return std::exchange(handle_, nullptr); }

void close_native_library(void* handle) {
  if (handle != nullptr) dlclose(handle);
}

}  // namespace vrdl

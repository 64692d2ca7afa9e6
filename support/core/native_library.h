// Loading a native library of ours by path and resolving its C functions by
// name, for the libraries the system loads at run time; and the folder of
// the running program, beside which the default libraries are installed.
#pragma once

#include <filesystem>
#include <string>

namespace vrdl {

// The folder of the running program; the current folder when it cannot be
// found.
std::filesystem::path program_folder();

// The file `file_name` in the folder of the running program.
std::string beside_program(const std::string& file_name);

// A loaded native library, closed when the handle goes (unless released).
// A name without a slash is taken against the current folder ("./name"),
// so that the file the caller checked is the one loaded, never one found on
// the search path. Loading the same file twice gives the same library, so
// two holders of one path share its state.
class NativeLibrary {
 public:
  NativeLibrary() = default;  // holds no library
  ~NativeLibrary();
  NativeLibrary(NativeLibrary&& other) noexcept;
  NativeLibrary& operator=(NativeLibrary&& other) noexcept;
  NativeLibrary(const NativeLibrary&) = delete;
  NativeLibrary& operator=(const NativeLibrary&) = delete;

  // Opens the library at `path` (RTLD_NOW, local symbols). Throws Error
  // (kind "OSError") with the loader's reason.
  static NativeLibrary open(const std::string& path);
  // As open, but a library that cannot be loaded gives an empty handle
  // whose error() says why.
  static NativeLibrary try_open(const std::string& path);

  bool loaded() const { return handle_ != nullptr; }
  explicit operator bool() const { return loaded(); }
  // The loader's reason for the last failed open; empty after a good one.
  const std::string& error() const { return error_; }

  // The address of the function `name`; null when the library lacks it or
  // none is loaded.
  void* find(const char* name) const;
  template <typename Fn>
  Fn find_function(const char* name) const {
    return reinterpret_cast<Fn>(find(name));
  }
  // The address of the function `name`. Throws Error (kind "OSError") with
  // the loader's reason when the library lacks it.
  void* symbol(const char* name) const;
  template <typename Fn>
  void resolve(const char* name, Fn& out) const {
    out = reinterpret_cast<Fn>(symbol(name));
  }

  // Gives the library up without closing it: it stays loaded for the rest
  // of the process (for the functions that were taken from it).
  void* release();

 private:
  void* handle_ = nullptr;
  std::string error_;
};

// Closes a library that NativeLibrary::release gave up; null is no library.
void close_native_library(void* handle);

}  // namespace vrdl

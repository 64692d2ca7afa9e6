// Loading a native library of ours by path and resolving its C functions by
// name, for the libraries the system loads at run time.
#pragma once

#include <string>

namespace vrdl {

// Opens the library at `path` (RTLD_NOW, local symbols). A name without a
// slash is taken against the current folder ("./name"), so that the file
// the caller checked is the one loaded, never one found on the search path.
// Throws Error (kind "OSError") with the loader's reason.
void* open_native_library(const std::string& path);

// The address of the function `name` in `handle`. Throws Error (kind
// "OSError") with the loader's reason when the library lacks it.
void* native_symbol(void* handle, const char* name);

// native_symbol into a typed function pointer.
template <typename Fn>
void resolve_native(void* handle, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(native_symbol(handle, name));
}

void close_native_library(void* handle);

}  // namespace vrdl

// ScriptLibrary: the entry points of a loaded firmware-script library
// (libTomewell.so or any library with its C ABI, tomewell/tomewell_abi.h),
// called by name: lib.Py_ShowMessage(level, device_index, text, length).
// A loaded library is never unloaded, so the pointers stay valid for the
// life of the process and may be called from any thread the library allows
// (Py_ShowMessage and Py_UpdateProgress from several at once).
#pragma once

#include <memory>
#include <string>

#include "tomewell/tomewell_abi.h"

namespace vrdl {

// The file name of the default firmware-script library, the one installed
// beside the program.
inline constexpr const char* kScriptLibraryName = "libTomewell.so";

struct ScriptLibrary {
  std::string path;
  tomewell_open_fn Py_OpenFirmware = nullptr;
  tomewell_temp_path_fn Py_GetTempPath = nullptr;
  tomewell_read_fn Py_ReadFileInFW = nullptr;
  tomewell_close_fn Py_CloseFirmware = nullptr;
  tomewell_add_fn Py_AddFileToFW = nullptr;
  tomewell_memcmp_fn Py_MemCmp = nullptr;
  tomewell_show_fn Py_ShowMessage = nullptr;
  tomewell_progress_call_fn Py_UpdateProgress = nullptr;
};

// Loads the library file at `path` and resolves every entry point. Throws
// Error(loader's text, "OSError") when the loader refuses the file or an
// entry point is missing; nothing stays loaded then.
std::shared_ptr<const ScriptLibrary> load_script_library(const std::string& path);

}  // namespace vrdl

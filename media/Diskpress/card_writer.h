// CardWriterLibrary: the entry points of a loaded card writer library
// (libVolforge.so or any library with its C ABI, volforge/volforge_abi.h),
// called by name: lib.Py_DiskWrite(start, count, buffer). A loaded library
// is never unloaded: the host may hold it too (to select the disk and
// register its sink), and a card job may follow another in one process.
#pragma once

#include <memory>
#include <string>

#include "volforge/volforge_abi.h"

namespace vrdl {

struct CardWriterLibrary {
  std::string path;
  volforge_open_fn Py_OpenDisk = nullptr;
  volforge_read_fn Py_DiskRead = nullptr;
  volforge_write_fn Py_DiskWrite = nullptr;
  volforge_close_fn Py_CloseDisk = nullptr;
  volforge_show_fn Py_ShowMessage = nullptr;
  volforge_exit_fn Py_PyThreadExit = nullptr;
};

// Loads the library file at `path` and resolves the six entry points of a
// card job. Throws Error(loader's text, "OSError") when the loader refuses
// the file or an entry point is missing; nothing is resolved then.
std::shared_ptr<const CardWriterLibrary> load_card_writer_library(const std::string& path);

}  // namespace vrdl

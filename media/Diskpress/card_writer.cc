#include "Diskpress/card_writer.h"

#include "core/native_library.h"

namespace vrdl {

std::shared_ptr<const CardWriterLibrary> load_card_writer_library(const std::string& path) {
  NativeLibrary library = NativeLibrary::open(path);
  auto lib = std::make_shared<CardWriterLibrary>();
  lib->path = path;
  library.resolve("Py_OpenDisk", lib->Py_OpenDisk);
  library.resolve("Py_DiskRead", lib->Py_DiskRead);
  library.resolve("Py_DiskWrite", lib->Py_DiskWrite);
  library.resolve("Py_CloseDisk", lib->Py_CloseDisk);
  library.resolve("Py_ShowMessage", lib->Py_ShowMessage);
  library.resolve("Py_PyThreadExit", lib->Py_PyThreadExit);
  // Kept loaded for good: the functions are taken from it. A missing one
  // closes it again on the way out.
  library.release();
  return lib;
}

}  // namespace vrdl

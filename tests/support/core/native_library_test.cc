// Finding and holding a native library: the program's folder, the owning
// handle (closed once, movable), and the loader's reasons on failure.
#include "core/native_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

#include "core/error.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;

const std::string kMathLibrary = std::string(VRDL_BIN_DIR) + "/libnumassist.so";

// Whether the library at `path` is in the process now (RTLD_NOLOAD loads
// nothing and takes a reference only when it is).
bool resident(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

TEST(ProgramFolder, IsTheFolderOfTheRunningProgram) {
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(program_folder(), exe.parent_path());
  EXPECT_EQ(beside_program("libsome.so"), (exe.parent_path() / "libsome.so").string());
}

TEST(NativeLibrary, HoldsTheLibraryUntilTheLastOwnerGoes) {
  ASSERT_FALSE(resident(kMathLibrary));
  {
    NativeLibrary lib = NativeLibrary::open(kMathLibrary);
    ASSERT_TRUE(lib.loaded());
    EXPECT_TRUE(lib.error().empty());
    EXPECT_NE(lib.find("CalCRC8_MAXIM"), nullptr);
    EXPECT_EQ(lib.find("no_such_function"), nullptr);
    EXPECT_NE(lib.symbol("CalCRC8_MAXIM"), nullptr);

    NativeLibrary moved(std::move(lib));
    EXPECT_FALSE(lib.loaded());  // NOLINT: the moved-from handle is empty
    EXPECT_TRUE(moved.loaded());
    NativeLibrary assigned;
    assigned = std::move(moved);
    EXPECT_TRUE(assigned.loaded());
    EXPECT_TRUE(resident(kMathLibrary));
  }
  EXPECT_FALSE(resident(kMathLibrary));  // closed exactly once: no reference is left behind

  void* kept = NativeLibrary::open(kMathLibrary).release();
  EXPECT_TRUE(resident(kMathLibrary));  // released: it stays loaded
  close_native_library(kept);
  EXPECT_FALSE(resident(kMathLibrary));
}

TEST(NativeLibrary, MissingSymbolThrowsWithTheLoadersReason) {
  const NativeLibrary lib = NativeLibrary::open(kMathLibrary);
  try {
    lib.symbol("no_such_function");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), "OSError");
    EXPECT_NE(std::string(e.what()).find("no_such_function"), std::string::npos) << e.what();
  }
  const NativeLibrary none;
  EXPECT_EQ(none.find("CalCRC8_MAXIM"), nullptr);
  EXPECT_THROW(none.symbol("CalCRC8_MAXIM"), Error);  // never a look-up in the program's own symbols
}

TEST(NativeLibrary, FailedOpenSaysWhy) {
  const std::string missing = std::string(VRDL_BIN_DIR) + "/libnot-there.so";
  const NativeLibrary lib = NativeLibrary::try_open(missing);
  EXPECT_FALSE(lib);
  EXPECT_NE(lib.error().find("libnot-there.so"), std::string::npos) << lib.error();
  try {
    NativeLibrary::open(missing);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), "OSError");
    EXPECT_EQ(std::string(e.what()), lib.error());
  }
}

TEST(NativeLibrary, BareNameIsTakenInTheCurrentFolderNotTheSearchPath) {
  // "libc.so.6" is on every search path; as a bare name it must be looked
  // for only here, where it is not.
  const fs::path here = fs::current_path();
  const fs::path empty = fs::temp_directory_path() / ("native_library_test_" + std::to_string(::getpid()));
  fs::create_directories(empty);
  fs::current_path(empty);
  const NativeLibrary lib = NativeLibrary::try_open("libc.so.6");
  fs::current_path(here);
  fs::remove_all(empty);
  EXPECT_FALSE(lib);
  EXPECT_NE(lib.error().find("./libc.so.6"), std::string::npos) << lib.error();
}

}  // namespace
}  // namespace vrdl

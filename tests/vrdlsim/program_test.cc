// The vrdl-devsim program itself: what it prints first, how it ends, and the
// options it refuses (with no path printed, so a test never opens a device
// that is not what it asked for).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/error.h"
#include "devsim/process.h"
#include "testkit/tempdir.h"

namespace vrdl::devsim {
namespace {

bool is_socket(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

TEST(DevsimProgram, PrintsItsPathAndEndsCleanlyOnTermination) {
  DevsimProcess pty({});
  EXPECT_EQ(pty.path().rfind("/dev/pts/", 0), 0u) << pty.path();
  EXPECT_TRUE(std::filesystem::exists(pty.path()));
  EXPECT_EQ(pty.wait(0.05), std::nullopt);  // runs until told
  EXPECT_EQ(pty.terminate(), 0);

  testkit::TempDir dir;
  const std::string socket = (dir / "dev.sock").string();
  {
    DevsimProcess sock({"--socket", socket});
    EXPECT_EQ(sock.path(), socket);
    EXPECT_TRUE(is_socket(socket));
    EXPECT_EQ(sock.terminate(), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(socket));  // removed on exit
}

TEST(DevsimProgram, RefusesBadOptionsBeforePrintingAPath) {
  testkit::TempDir dir;
  testkit::write_text(dir / "taken", "");
  const std::vector<std::vector<std::string>> refused = {
      {"--protocol-version", "1.2"},
      {"--protocol-version", "1.2a"},
      {"--layer", "none-such"},
      {"--layer", "echo", "--dump", (dir / "storage.bin").string()},  // the echo layer keeps no storage
      {"--socket", (dir / "taken").string()},      // something is there already
      {"--time-scale", "-1"},
      {"--usb-boot", "--trace"},                    // no socket: nothing attached over USB
      {"--chip-type", "0x10000"},
      {"--chip-type", "twelve"},
      {"--rom-version", "256"},
      {"--load", (dir / "missing.bin").string()},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    EXPECT_THROW(DevsimProcess p(args), Error);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "storage.bin"));
}

TEST(DevsimProgram, LoadedStorageIsWhatItDumpsWhenNoHostCame) {
  testkit::TempDir dir;
  testkit::write_text(dir / "held.bin", std::string(5000, 'F') + "user");
  const std::string dump = (dir / "dump.bin").string();
  {
    DevsimProcess p({"--load", (dir / "held.bin").string(), "--dump", dump, "--chip-type", "18", "--rom-version", "B"});
    EXPECT_EQ(p.terminate(), 0);
  }
  const std::string storage = testkit::read_text(dump);
  ASSERT_EQ(storage.size(), 4u << 20);
  EXPECT_EQ(storage.substr(0, 5004), std::string(5000, 'F') + "user");
  EXPECT_EQ(storage.find_first_not_of('\xFF', 5004), std::string::npos);
}

}  // namespace
}  // namespace vrdl::devsim

// What the writers of vrdl and vrdl-pack refuse before anything is written:
// an output (file, card image, log file, dump file) that is one of the run's
// own inputs or another of its outputs, by its name, through a symbolic link
// or as a hard link of it; an output that is not a regular file. An output
// that is a symbolic link to a regular file has the link's target replaced,
// the link staying a link (dump files as every other output).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ota_package.h"
#include "packkit/packkit.h"
#include "testkit/bytes.h"
#include "testkit/tempdir.h"
#include "volkit/volkit.h"
#include "writer_inputs.h"
#include "testkit/shell.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using testkit::quote;
const std::string kVrdl = quote(std::string(VRDL_BIN_DIR) + "/vrdl");
const std::string kPack = quote(std::string(VRDL_BIN_DIR) + "/vrdl-pack");

class WriterRefusalsTest : public ::testing::Test {
 protected:
  WriterRefusalsTest() {
    hosttest::make_writer_inputs(dir_.path(), 64 << 10, 64 << 10);
    fs::copy_file(packkit::tomewell_path(), dir_ / "tomewell.so");
    fs::copy_file(volkit::volforge_path(), dir_ / "volforge.so");
    testkit::write_bytes(dir_ / "data.bin", testkit::noise(64, 3));
    volkit::make_sparse_image(dir_ / "card.img", 131072 + 61440);
  }

  // `command` run in the test's folder, its input closed.
  volkit::RunResult run(const std::string& command) const {
    return volkit::run("cd " + quote(dir_.path().string()) + " && " + command + " </dev/null");
  }

  testkit::TempDir dir_;
};

TEST_F(WriterRefusalsTest, AnOutputThatIsAnInputOfTheRunIsRefusedNamingBoth) {
  struct Case {
    const char* what;
    const char* input;  // relative to the test's folder
    const char* says;   // "<output role> is the <input role>"
    // The command line writing OUTPUT; for a download, the script it runs
    // (s.vrdl) is written too.
    std::function<std::string(const fs::path& dir, const std::string& output)> command;
  };
  const auto script = [](const fs::path& dir, const std::string& text) { testkit::write_text(dir / "s.vrdl", text); };
  const Case cases[] = {
      {"ota over its package", "pkg/fw.pkg", "the output file is the package",
       [](const fs::path&, const std::string& out) { return kVrdl + " ota pkg/fw.pkg " + quote(out); }},
      {"ota log over its package", "pkg/fw.pkg", "the log file is the package",
       [](const fs::path&, const std::string& out) {
         return kVrdl + " ota pkg/fw.pkg fw.ota --log " + quote(out);
       }},
      {"ota log over its script library", "tomewell.so", "the log file is the firmware-script library",
       [](const fs::path&, const std::string& out) {
         return kVrdl + " ota pkg/fw.pkg fw.ota --script-lib tomewell.so --log " + quote(out);
       }},
      {"recover over its input", "image.bin", "the output file is the input",
       [](const fs::path&, const std::string& out) {
         return kVrdl + " recover pkg/fw.pkg image.bin " + quote(out) + " --script-lib tomewell.so";
       }},
      {"recover over its package", "pkg/fw.pkg", "the output file is the package",
       [](const fs::path&, const std::string& out) {
         return kVrdl + " recover pkg/fw.pkg image.bin " + quote(out) + " --script-lib tomewell.so";
       }},
      {"card onto its package", "pkg/fw.pkg", "the card image is the package",
       [](const fs::path&, const std::string& out) {
         return kVrdl + " card pkg/fw.pkg --disk " + quote(out);
       }},
      {"card log over its card library", "volforge.so", "the log file is the card writer library",
       [](const fs::path&, const std::string& out) {
         return kVrdl + " card pkg/fw.pkg --disk card.img --card-lib volforge.so --log " + quote(out);
       }},
      {"check-size log over its package", "pkg/fw.pkg", "the log file is the package",
       [](const fs::path&, const std::string& out) {
         return kVrdl + " check-size pkg/fw.pkg --log " + quote(out);
       }},
      {"upgrade log over its package", "pkg/fw.pkg", "the log file is the package",
       [](const fs::path&, const std::string& out) {
         return kVrdl + " upgrade pkg/fw.pkg --port /nonexistent/tty --log " + quote(out);
       }},
      {"upgrade log over its script library, named as given", "tomewell.so",
       "the log file is the firmware-script library",
       [](const fs::path&, const std::string& out) {
         return kVrdl + " upgrade pkg/fw.pkg --port /nonexistent/tty --script-lib tomewell.so --log " +
                quote(out);
       }},
      {"download log over its script", "s.vrdl", "the log file is the download script",
       [=](const fs::path& dir, const std::string& out) {
         script(dir, "sinit\n");
         return kVrdl + " download s.vrdl --port /nonexistent/tty --log " + quote(out);
       }},
      {"sread over the running script", "s.vrdl", "the dump file is the download script",
       [=](const fs::path& dir, const std::string& out) {
         script(dir, "sread 0 16 0 " + out + "\n");
         return kVrdl + " download s.vrdl --port /nonexistent/tty";
       }},
      {"mread over a data file", "data.bin", "the dump file is the data file",
       [=](const fs::path& dir, const std::string& out) {
         script(dir, "mwrite 0x100 data.bin\nmread 0x100 16 " + out + "\n");
         return kVrdl + " download s.vrdl --port /nonexistent/tty";
       }},
      {"vrdl-pack build over its manifest", "src/manifest.json", "the output file is the manifest",
       [](const fs::path&, const std::string& out) {
         return kPack + " build src/manifest.json " + quote(out);
       }},
      {"vrdl-pack build over a member", "src/big.bin", "the output file is the file of files[0].path",
       [](const fs::path&, const std::string& out) {
         return kPack + " build src/manifest.json " + quote(out);
       }},
      {"vrdl-pack extract over its package", "pkg/fw.pkg", "the output file is the package",
       [](const fs::path&, const std::string& out) {
         return kPack + " extract pkg/fw.pkg " + otatest::kUpgradeFile + " " + quote(out);
       }},
  };
  enum class Alias { same_name, symbolic_link, hard_link };
  for (const Case& c : cases) {
    for (Alias alias : {Alias::same_name, Alias::symbolic_link, Alias::hard_link}) {
      const char* form = alias == Alias::same_name       ? "its own name"
                         : alias == Alias::symbolic_link ? "a link"
                                                         : "a hard link";
      SCOPED_TRACE(std::string(c.what) + ", by " + form);
      const fs::path input = dir_ / c.input;
      std::string output = c.input;
      if (alias == Alias::symbolic_link) {
        output = "alias-link";
        fs::create_symlink(input, dir_ / output);
      } else if (alias == Alias::hard_link) {
        output = "alias-hard";
        fs::create_hard_link(input, dir_ / output);
      }
      const std::string command = c.command(dir_.path(), output);
      const Bytes before = testkit::read_bytes(input);
      const volkit::RunResult r = run(command);
      EXPECT_NE(r.status, 0) << r.output;
      EXPECT_THAT(r.output, HasSubstr(output + ": " + c.says + " "));
      EXPECT_THAT(r.output, HasSubstr(" " + std::string(c.input) + "; refusing to overwrite it"));
      EXPECT_EQ(testkit::read_bytes(input), before);
      if (alias == Alias::symbolic_link) {
        EXPECT_TRUE(fs::is_symlink(dir_ / output));
      }
      if (alias != Alias::same_name) fs::remove(dir_ / output);
    }
  }
}

// Two outputs of one run that are one file, and an output over a file that
// the package's folder gives: refused naming both before anything is
// written, also when the file does not exist yet. Two dumps into one file
// are the script's own choice.
TEST_F(WriterRefusalsTest, AnOutputOverAnotherOutputOrAFileBesideThePackageIsRefused) {
  const std::string beside = std::string("pkg/") + otatest::kUpgradeFile;
  struct Case {
    const char* what;
    const char* file;  // relative to the test's folder; made first when `exists`
    bool exists;
    std::string command;
    std::string says;
  };
  const std::string refused_both = "; refusing to write both";
  const Case cases[] = {
      {"a dump over the log", "x.log", true,
       "printf 'sread 0x4000 16 0 x.log\\n' > s.vrdl && " + kVrdl +
           " download s.vrdl --port /nonexistent/tty --log x.log",
       "x.log: the dump file is also the log file x.log" + refused_both},
      {"a dump over a log yet to be made", "y.log", false,
       "printf 'mread 0x4000 16 ./y.log\\n' > s.vrdl && " + kVrdl +
           " download s.vrdl --port /nonexistent/tty --log y.log",
       "./y.log: the dump file is also the log file y.log" + refused_both},
      {"a card image that is the log", "card.img", true,
       kVrdl + " card pkg/fw.pkg --disk card.img --log card.img",
       "card.img: the card image is also the log file card.img" + refused_both},
      {"an OTA file that is the log", "fw.ota", false, kVrdl + " ota pkg/fw.pkg fw.ota --log fw.ota",
       "fw.ota: the output file is also the log file fw.ota" + refused_both},
      {"a recovery image over the file beside the package", beside.c_str(), true,
       "cd pkg && " + kVrdl + " recover fw.pkg " + otatest::kUpgradeFile + " " + otatest::kUpgradeFile +
           " --from-package --script-lib " + quote(packkit::tomewell_path()),
       std::string(otatest::kUpgradeFile) + ": the output file is the file beside the package "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir_ / c.file;
    Bytes before;
    if (c.exists) {
      if (!fs::exists(file)) testkit::write_bytes(file, testkit::noise(513, 4));
      before = testkit::read_bytes(file);
    }
    const volkit::RunResult r = run(c.command);
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr(c.says));
    if (c.exists)
      EXPECT_EQ(testkit::read_bytes(file), before);
    else
      EXPECT_FALSE(fs::exists(file));
    if (c.exists && c.file == beside) fs::remove(file);
  }
  EXPECT_TRUE(volkit::data_extents(dir_ / "card.img").empty()) << "the card was written";

  // Dumps that share a file pass the check (the run then fails at the port).
  testkit::write_text(dir_ / "s.vrdl", "sread 0 16 0 d.bin\nmread 0 16 ./d.bin\n");
  const volkit::RunResult r = run(kVrdl + " download s.vrdl --port /nonexistent/tty");
  EXPECT_EQ(r.output.find("refusing"), std::string::npos) << r.output;
  EXPECT_THAT(r.output, HasSubstr("(code 6)"));
}

// The writers that replace a file whole, each with the command line that
// writes OUTPUT.
struct FileWriter {
  const char* name;
  std::function<std::string(const std::string& output)> command;
};
std::vector<FileWriter> file_writers() {
  return {
      {"ota", [](const std::string& out) { return kVrdl + " ota pkg/fw.pkg " + quote(out); }},
      {"recover",
       [](const std::string& out) {
         return kVrdl + " recover pkg/fw.pkg image.bin " + quote(out) + " --script-lib " +
                quote(packkit::tomewell_path());
       }},
      {"vrdl-pack build", [](const std::string& out) { return kPack + " build src/manifest.json " + quote(out); }},
      {"vrdl-pack extract",
       [](const std::string& out) {
         return kPack + " extract pkg/fw.pkg " + otatest::kUpgradeFile + " " + quote(out);
       }},
  };
}

// A socket file at `p`, its descriptor closed (the file stays).
void make_socket_file(const fs::path& p) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(p.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, p.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ::close(fd);
}

// The log of every command, given as OUTPUT; `timeout` ends a run that would
// wait on a FIFO.
std::vector<FileWriter> log_writers() {
  const std::string log = " --log ";
  return {
      {"ota --log",
       [=](const std::string& out) {
         return "timeout 60 " + kVrdl + " ota pkg/fw.pkg fw.ota" + log + quote(out);
       }},
      {"recover --log",
       [=](const std::string& out) {
         return "timeout 60 " + kVrdl + " recover pkg/fw.pkg image.bin rec.bin --script-lib tomewell.so" +
                log + quote(out);
       }},
      {"check-size --log",
       [=](const std::string& out) {
         return "timeout 60 " + kVrdl + " check-size pkg/fw.pkg" + log + quote(out);
       }},
      {"card --log",
       [=](const std::string& out) {
         return "timeout 60 " + kVrdl + " card pkg/fw.pkg --disk card.img" + log + quote(out);
       }},
      {"upgrade --log",
       [=](const std::string& out) {
         return "timeout 60 " + kVrdl + " upgrade pkg/fw.pkg --port /nonexistent/tty" + log + quote(out);
       }},
      {"download --log",
       [=](const std::string& out) {
         return "printf 'sinit\\n' > s.vrdl && timeout 60 " + kVrdl +
                " download s.vrdl --port /nonexistent/tty" + log + quote(out);
       }},
  };
}

TEST_F(WriterRefusalsTest, AnOutputThatIsNotARegularFileIsRefusedWithItsKind) {
  struct Kind {
    const char* name;  // as the refusal names it
    std::function<void(const fs::path&)> make;
    const char* through = nullptr;  // the link's target, for an output that is a link
  };
  std::vector<Kind> kinds = {
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a socket", [](const fs::path& p) { make_socket_file(p); }},
  };
  // Device nodes of the test's own, where the machine lets it make one:
  // never one of the machine's, which a regressed refusal would replace.
  if (::mknod((dir_ / "probe").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
    fs::remove(dir_ / "probe");
    kinds.push_back({"a character device", [](const fs::path& p) {
                       ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
                     }});
    const fs::path node = dir_ / "dev-node";
    kinds.push_back({"a character device",
                     [node](const fs::path& p) {
                       fs::remove(node);
                       ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
                       fs::create_symlink("dev-node", p);
                     },
                     "dev-node"});
  }
  std::vector<FileWriter> writers = file_writers();
  for (const FileWriter& w : log_writers()) writers.push_back(w);
  for (const FileWriter& w : writers) {
    for (const Kind& k : kinds) {
      SCOPED_TRACE(std::string(w.name) + " onto " + k.name);
      const fs::path out = dir_ / "special";
      k.make(out);
      const auto type = fs::symlink_status(out).type();
      const volkit::RunResult r = run(w.command("special"));
      EXPECT_NE(r.status, 0) << r.output;
      const std::string through = k.through ? std::string(" (through its link to ") + k.through + ")" : "";
      EXPECT_THAT(r.output, HasSubstr("special" + through + " is " + k.name + ", not a regular file"));
      EXPECT_EQ(fs::symlink_status(out).type(), type);
      fs::remove(out);
    }
  }
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// As cp and compilers do: the link stays, the file it leads to (also one
// yet to be made) gets the output, and nothing else is left in either
// folder.
TEST_F(WriterRefusalsTest, AnOutputThatIsALinkHasItsTargetReplaced) {
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directory(elsewhere);
  for (const FileWriter& w : file_writers()) {
    for (const bool target_exists : {true, false}) {
      SCOPED_TRACE(std::string(w.name) + (target_exists ? ", onto a file" : ", onto a file yet to be made"));
      const fs::path target = elsewhere / "target.bin";
      if (target_exists) testkit::write_text(target, "the output of an earlier run");
      fs::create_symlink("elsewhere/target.bin", dir_ / "out-link");
      const std::set<std::string> here = testkit::names_in(dir_.path());
      const std::set<std::string> there = testkit::names_in(elsewhere);
      const volkit::RunResult r = run(w.command("out-link"));
      ASSERT_EQ(r.status, 0) << r.output;
      EXPECT_TRUE(fs::is_symlink(dir_ / "out-link"));
      EXPECT_EQ(fs::read_symlink(dir_ / "out-link"), "elsewhere/target.bin");
      ASSERT_TRUE(fs::is_regular_file(target));
      EXPECT_GT(fs::file_size(target), 64u);
      EXPECT_EQ(testkit::names_in(dir_.path()), here);
      std::set<std::string> expected = there;
      expected.insert("target.bin");
      EXPECT_EQ(testkit::names_in(elsewhere), expected);
      fs::remove(dir_ / "out-link");
      fs::remove(target);
    }
  }
}

}  // namespace
}  // namespace vrdl

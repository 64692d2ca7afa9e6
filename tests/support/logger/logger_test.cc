/*
 * Drives Logger through its real outputs: stderr, captured by gtest, and a log file in a temporary
 * folder, both read back after the logger's block has ended. The cases cover level filtering, the
 * short and long record formats, appending, the errors a failed open gives, escaping of control
 * bytes and writes from several threads. Errors that depend on permissions are provoked in a child
 * process without root rights, which passes its result back over stdout. The last test runs the
 * separate logger_selftest program in its own working folder.
 */
#include "logger/logger.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include "core/error.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"

namespace vrdl {
namespace {

using testkit::read_text;
using testkit::TempDir;

// Regex for the time stamp with its literal parentheses, as in (2024-01-31 08:05:09,042). It has
// no capture groups or anchors, so it can be joined into longer patterns.
const std::string kStamp = R"(\(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}\))";

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

TEST(Logger, LevelTableMatchesTheLevels) {
  EXPECT_EQ(LOGLEVEL.at("NOTSET"), 0);
  EXPECT_EQ(LOGLEVEL.at("DEBUG"), 10);
  EXPECT_EQ(LOGLEVEL.at("INFO"), 20);
  EXPECT_EQ(LOGLEVEL.at("WARNING"), 30);
  EXPECT_EQ(LOGLEVEL.at("ERROR"), 40);
  EXPECT_EQ(LOGLEVEL.at("CRITICAL"), 50);
  // The size check makes an added level fail here until it gets a line of its own above.
  EXPECT_EQ(LOGLEVEL.size(), 6u);
}

TEST(Logger, DefaultLevelsUseShortFormatAndDropDebug) {
  TempDir dir;
  auto path = (dir / "log.txt").string();
  testing::internal::CaptureStderr();
  {
    // The inner block destroys the logger before either output is read.
    Logger log(path);
    log.debug("hidden debug");
    log.info("shown info");
    log.warning("shown warning");
  }
  std::string err = testing::internal::GetCapturedStderr();
  std::string file = read_text(path);
  for (const auto& out : {err, file}) {
    EXPECT_EQ(out.find("hidden debug"), std::string::npos);
    // The pattern wants the stamp at the start of the line and the text right after it, so a
    // source name or line number in front would fail.
    EXPECT_TRUE(
        std::regex_search(out, std::regex("^" + kStamp + " shown info\n" + kStamp + " shown warning\n$")))
        << out;
  }
}

TEST(Logger, DebugConsoleLevelSwitchesBothDestinationsToLongFormat) {
  TempDir dir;
  auto path = (dir / "log.txt").string();
  testing::internal::CaptureStderr();
  int line = 0;
  {
    // Only the console level is given. The file keeps its default level, yet its format follows
    // the console's.
    Logger log(path, DEBUG);
    // Holds the number of the line that follows, where debug is called. The info call is expected
    // at line + 1, so these three statements must stay on consecutive lines.
    line = __LINE__ + 1;
    log.debug("dbg text");
    log.info("info text");
  }
  std::string err = testing::internal::GetCapturedStderr();
  std::string file = read_text(path);
  std::string prefix = R"(\[logger_test\]: \()";
  EXPECT_TRUE(
      std::regex_search(err, std::regex(prefix + std::to_string(line) + R"(\) )" + kStamp + " dbg text\n")))
      << err;
  EXPECT_TRUE(std::regex_search(
      err, std::regex(prefix + std::to_string(line + 1) + R"(\) )" + kStamp + " info text\n")));
  // The file level stays INFO: no debug line there, but the long format.
  EXPECT_EQ(file.find("dbg text"), std::string::npos);
  // regex_match must cover the whole file, so the info record has to be its only content.
  EXPECT_TRUE(std::regex_match(file, std::regex(prefix + R"(\d+\) )" + kStamp + " info text\n"))) << file;
}

TEST(Logger, EmptyPathOpensNoFile) {
  TempDir dir;
  testing::internal::CaptureStderr();
  {
    Logger a;
    // An explicit empty path must behave like the default argument.
    Logger b("");
    a.info("to console a");
    b.error("to console b");
  }
  std::string err = testing::internal::GetCapturedStderr();
  // Exactly one hit also shows that the second live logger does not print the first one's records
  // again.
  EXPECT_EQ(count_of(err, "to console a"), 1);
  EXPECT_EQ(count_of(err, "to console b"), 1);
}

TEST(Logger, AppendsToExistingFileAndTwoLoggersNeverShareOutput) {
  TempDir dir;
  auto path = dir / "log.txt";
  testkit::write_text(path, "earlier content\n");
  testing::internal::CaptureStderr();
  {
    // Both loggers hold the same file open at once, so each must append at the current end rather
    // than overwrite what the other wrote.
    Logger a(path.string());
    Logger b(path.string());
    a.info("from a");
    b.info("from b");
  }
  std::string err = testing::internal::GetCapturedStderr();
  std::string file = read_text(path);
  // rfind with position 0 tests only the start of the text, which makes it a prefix check.
  EXPECT_EQ(file.rfind("earlier content\n", 0), 0u);
  EXPECT_EQ(count_of(file, "from a"), 1);
  EXPECT_EQ(count_of(file, "from b"), 1);
  EXPECT_EQ(count_of(err, "from a"), 1);
  EXPECT_EQ(count_of(err, "from b"), 1);
}

TEST(Logger, UnopenableFileFailsConstruction) {
  TempDir dir;
  EXPECT_THROW(Logger((dir / "missing" / "log.txt").string()), std::exception);
}

// The error names the system's own cause, not always a missing file; what
// is not a regular file is named by its kind, and a FIFO with no reader is
// refused at once rather than waited on.
TEST(Logger, UnopenableFileGivesTheSystemsReasonOrItsKind) {
  TempDir dir;
  testkit::write_text(dir / "plain", "");
  // Asserted, because the last case means nothing unless the FIFO is really there.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string text;  // after the path
  };
  // The third path uses the plain file as if it were a folder, which the system reports
  // differently from a missing folder. Cases with a system reason and cases with a file kind word
  // the message differently, but share the kind IOError.
  const Case cases[] = {
      {(dir / "missing" / "log.txt").string(), ": cannot open the log file: No such file or directory"},
      {dir.path().string(), " is a directory, not a regular file; refusing to write over it"},
      {(dir / "plain" / "log.txt").string(), ": cannot open the log file: Not a directory"},
      {(dir / "fifo").string(), " is a FIFO, not a regular file; refusing to write over it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      Logger log(c.path);
      // Reached only when the constructor returns. It records the failure without leaving the
      // loop, so the remaining paths are still tried.
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.path + c.text);
      EXPECT_EQ(e.kind(), "IOError");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "missing")) << "a missing folder is never made";
}

// What opening a Logger on `path` throws, as "what\nkind", or "opened", in a
// child process that runs as an unprivileged user (permissions do not bind
// root, as CI runs). None when the child cannot drop its privileges.
std::optional<std::string> open_error_unprivileged(const std::string& path) {
  // The lambda's return value becomes the child's status: 0 for a reported result, 1 for an
  // incomplete write, 77 when the privileges could not be dropped.
  const testkit::RunResult child = testkit::run_in_child([&] {
    // A user other than root is bound by permissions already and needs no change.
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      const uid_t uid = nobody ? nobody->pw_uid : 65534;
      const gid_t gid = nobody ? nobody->pw_gid : 65534;
      // The order matters: groups and gid go first, because after setuid the process may no longer
      // change them. The closing geteuid confirms that root is really gone.
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::geteuid() == 0)
        return 77;
    }
    // Stays "opened" if the constructor succeeds, which the caller's comparison then shows as a
    // mismatch.
    std::string result = "opened";
    try {
      Logger log(path);
    } catch (const Error& e) {
      result = std::string(e.what()) + "\n" + e.kind();
    }
    const bool whole =
        ::write(STDOUT_FILENO, result.data(), result.size()) == static_cast<ssize_t>(result.size());
    return whole ? 0 : 1;
  });
  if (child.status == 77) return std::nullopt;
  EXPECT_EQ(child.status, 0) << "child status " << child.status;
  return child.out;
}

TEST(Logger, AFolderThatCannotBeWrittenGivesTheSystemsReason) {
  TempDir dir;
  // The test folder may be passed through by anyone; only `locked` refuses.
  std::filesystem::permissions(dir.path(),
                               std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
                               std::filesystem::perm_options::add);
  const auto locked = dir / "locked";
  std::filesystem::create_directory(locked);
  // Read and search without write for everyone: the path can be looked up, but no file can be
  // created in it.
  std::filesystem::permissions(locked,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                   std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                   std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  const std::string path = (locked / "log.txt").string();
  const auto result = open_error_unprivileged(path);
  // Write access returns before the skip or a failed check, so that anything created in the folder
  // after all can be removed.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
  if (!result) GTEST_SKIP() << "no unprivileged user to run as";
  EXPECT_EQ(*result, path + ": cannot open the log file: Permission denied\nIOError");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Logger, RecordsReachBothDestinationsWithTheirControlBytesEscaped) {
  TempDir dir;
  auto path = (dir / "log.txt").string();
  testing::internal::CaptureStderr();
  {
    Logger log(path);
    // The literal is broken before each 2J, since the digit 2 would otherwise be taken into the
    // hex escape.
    log.error(
        "File pa\x1b[31mram.bin\x07 \xc2\x9b"
        "2J\x9b"
        "2J\x7f NOT exist!\tµ");
  }
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string file = read_text(path);
  // Tab and a valid UTF-8 character stay; ESC, BEL, C1 CSI (as UTF-8 and as
  // a lone byte) and DEL do not.
  const std::string want = R"( File pa\x1b[31mram.bin\x07 \xc2\x9b2J\x9b2J\x7f NOT exist!)"
                           "\tµ\n";
  for (const auto& out : {err, file}) {
    EXPECT_TRUE(std::regex_search(out, std::regex("^" + kStamp + " "))) << out;
    // The first closing parenthesis ends the stamp, so everything after it is compared exactly,
    // including the leading blank and the single final newline.
    EXPECT_EQ(out.substr(out.find(')') + 1), want);
  }
}

TEST(Logger, LinesFromManyThreadsNeverInterleave) {
  TempDir dir;
  auto path = dir / "log.txt";
  testing::internal::CaptureStderr();
  {
    // With the console at WARNING and the file at INFO, the info records go to the file alone.
    Logger log(path.string(), WARNING, INFO);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&log, t] {
        for (int i = 0; i < 200; ++i)
          log.info("thread " + std::to_string(t) + " line " + std::string(50, 'x'));
      });
    // All threads are joined while the logger they refer to still exists.
    for (auto& th : threads) th.join();
  }
  testing::internal::GetCapturedStderr();
  std::string file = read_text(path);
  // Two records mixed within one line cannot match, as the line must hold one thread number and
  // exactly 50 x.
  std::regex line_re("^" + kStamp + R"( thread \d line x{50}$)");
  size_t lines = 0, start = 0;
  for (auto end = file.find('\n'); end != std::string::npos; start = end + 1, end = file.find('\n', start)) {
    EXPECT_TRUE(std::regex_match(file.substr(start, end - start), line_re));
    ++lines;
  }
  // 4 threads times 200 records; a lost record or a stray newline changes the count.
  EXPECT_EQ(lines, 800u);
}

// Runs `command` through the shell; its status is returned.
int shell(const std::string& command) { return testkit::run_shell(command).status; }

TEST(LoggerSelftest, WritesTheFourVisibleLevelsToTheConsoleAndLogTxt) {
  TempDir dir;
  testkit::write_text(dir / "log.txt", "earlier line\n");
  // The cd makes the program's log.txt land in the temporary folder, beside the line already
  // written there.
  const std::string cmd =
      "cd '" + dir.path().string() + "' && " + VRDL_BIN_DIR + "/logger_selftest 2> console.txt";
  ASSERT_EQ(shell(cmd), 0);
  const std::string levels[] = {"info", "warning", "error", "critical"};
  std::string expected;
  // The four lines are joined in order and matched against the whole output, so a debug line would
  // fail the match.
  for (const auto& level : levels) expected += kStamp + " logger " + level + " message\n";
  const std::regex visible(expected);
  EXPECT_TRUE(std::regex_match(read_text(dir / "console.txt"), visible)) << read_text(dir / "console.txt");
  const std::string file = read_text(dir / "log.txt");
  ASSERT_EQ(file.rfind("earlier line\n", 0), 0u) << file;  // appended, not replaced
  // "earlier line" and its newline take 13 characters; the rest must be what the program appended.
  // The assertion before keeps substr within the text.
  EXPECT_TRUE(std::regex_match(file.substr(13), visible)) << file;
}

}  // namespace
}  // namespace vrdl

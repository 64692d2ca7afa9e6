// The file search of the package's folder and its pattern matcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imgcraft_fixture.h"

namespace vrdl::imgtest {
namespace {

// Each row is one pattern, one name and the expected answer. A match must cover the name from
// first to last character, which is why "app.bin" fails on both "xapp.bin" and "app.bin.old".
TEST(ShellMatchTest, MatchesWholeNamesWithoutRegardToCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool want;
  };
  // A "*" may stand for no characters at all, while "?" needs exactly one. A "]" right after "["
  // or "[!" belongs to the set instead of closing it, and a "-" just before the closing "]" is a
  // plain character.
  const Case cases[] = {
      {"app.bin", "APP.BIN", true},
      {"APP.bin", "app.BIN", true},
      {"app.bin", "app.bin.old", false},
      {"app.bin", "xapp.bin", false},
      {"*.bin", "a.b.bin", true},
      {"*", "", true},
      {"*", ".hidden", true},
      {"*.bin", ".bin", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"?.bin", "a.bin", true},
      {"?.bin", ".bin", false},
      {"?.bin", "ab.bin", false},
      {"[ab].txt", "B.txt", true},
      {"[ab].txt", "c.txt", false},
      {"[!ab].txt", "c.txt", true},
      {"[!ab].txt", "a.txt", false},
      {"[a-c]x", "Bx", true},
      {"[a-c]x", "dx", false},
      {"[A-C]x", "bx", true},
      {"[]]x", "]x", true},
      {"[!]]x", "]x", false},
      {"[a-]", "-", true},
      {"a[b", "a[b", true},  // an unclosed "[" is a plain character
      {"a[b", "ab", false},
      {"a\\b", "a\\b", true},  // no escape character
      {"[*]", "*", true},
      {"[*]", "x", false},
      {"\xC3\x89.bin", "\xC3\xA9.bin", false},  // only ASCII letters fold
  };
  for (const Case& c : cases) EXPECT_EQ(shell_match(c.pattern, c.name), c.want) << c.pattern << " vs " << c.name;
}

class FileSearchTest : public ImgcraftTest {
 protected:
  void file(const std::string& rel, const std::string& content = "x") {
    testpkg::write_override(root(), rel, as_bytes(content));
  }
  fs::path root() const { return dir_ / "root"; }

  // The search's paths, relative to the root.
  std::vector<std::string> walk(std::vector<std::string> patterns, std::vector<std::string> roots = {}) {
    // An empty list stands for the test's own root, so this helper cannot run a search over no
    // roots.
    if (roots.empty()) roots.push_back(root().string());
    std::vector<std::string> got;
    FileSearch s = search_files(roots, std::move(patterns));
    while (auto p = s.next()) got.push_back(fs::path(*p).lexically_relative(root()).string());
    return got;
  }
};

// Folders .git and ._y are passed over with everything below them, but .-x is searched, so a
// leading dot alone does not hide a folder. The dot counts for nothing further down, where
// sub/.cache still gives c.bin.
TEST_F(FileSearchTest, PassesOverHiddenFoldersAtTheTopOnly) {
  file("top.bin");
  file(".git/a.bin");
  file(".git/objects/b.bin");
  file("sub/.cache/c.bin");
  file(".-x/d.bin");
  file("._y/e.bin");
  file("sub/f.bin");
  EXPECT_EQ(walk({"*.bin"}),
            (std::vector<std::string>{"top.bin", ".-x/d.bin", "sub/f.bin", "sub/.cache/c.bin"}));
}

// The rule for hidden folders applies to what lies in a root, not to the root itself.
TEST_F(FileSearchTest, SearchesTheRootWhateverItsName) {
  fs::path hidden_root = dir_ / ".hidden";
  testpkg::write_override(hidden_root, "x.bin", as_bytes("1"));
  FileSearch s = search_files({hidden_root.string()}, {"*"});
  auto p = s.next();
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (hidden_root / "x.bin").string());
  EXPECT_FALSE(s.next());
}

// Files are created out of order on purpose: the expected order has to come from the search, not
// from the order of creation.
TEST_F(FileSearchTest, WalksDepthFirstFolderFilesBeforeSubfolders) {
  file("b/z.bin");
  file("b/c/y.bin");
  file("a/x.bin");
  file("m.bin");
  file("a.bin");
  EXPECT_EQ(walk({"*.bin"}), (std::vector<std::string>{"a.bin", "m.bin", "a/x.bin", "b/z.bin", "b/c/y.bin"}));
}

TEST_F(FileSearchTest, EachPatternInTurnPerFolderAndTwiceForTwoMatches) {
  file("a.bin");
  file("b.txt");
  file("sub/c.bin");
  // Pattern order outranks name order inside a folder, so b.txt comes before a.bin, and both come
  // before anything in sub.
  EXPECT_EQ(walk({"*.txt", "*.bin"}), (std::vector<std::string>{"b.txt", "a.bin", "sub/c.bin"}));
  // Matches are not merged: one file that fits two patterns is given twice.
  EXPECT_EQ(walk({"A.BIN", "a.bin"}), (std::vector<std::string>{"a.bin", "a.bin"}));
}

// The file r.bin is reachable as real/r.bin and link/r.bin, and the single result shows that the
// link is not entered. Missing roots stand on both sides of the real one, so they may neither
// throw nor end the search early.
TEST_F(FileSearchTest, MissingRootsAndLinksToFoldersGiveNothing) {
  file("real/r.bin");
  fs::create_directory_symlink(root() / "real", root() / "link");
  std::string missing = (dir_ / "none").string();
  EXPECT_EQ(walk({"*.bin"}, {missing, root().string(), missing}), (std::vector<std::string>{"real/r.bin"}));
}

TEST_F(FileSearchTest, ProducesLazilyAsTheCallerAsks) {
  file("a.bin");
  file("sub/b.bin");
  FileSearch s = search_files({root().string()}, {"*.bin"});
  ASSERT_TRUE(s.next());
  // Removed after the first path: the walk has not reached it yet.
  fs::remove_all(root() / "sub");
  // A subfolder that has vanished by the time the walk gets there ends the search normally instead
  // of throwing.
  EXPECT_FALSE(s.next());
}

}  // namespace
}  // namespace vrdl::imgtest

// search_files: the file search of the package's folder. Walks each root
// depth first, a folder's own files before its subfolders' trees, entries
// sorted by name in each folder; links to folders are not followed. A folder
// whose path relative to the root starts with a dot and a letter, digit or
// underscore (".git", ".cache/x") is passed over with everything below it;
// the root itself (".") is always searched. Folders that do not exist or
// cannot be listed give nothing and raise nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrdl {

// Shell-pattern match of the whole `name`: "*" any run, "?" one character,
// "[set]" / "[!set]" one character in (not in) the set with a-z ranges; a "["
// without its "]" is a plain character; no escape character. ASCII letters
// compare without regard to case.
bool shell_match(std::string_view pattern, std::string_view name);

// The lazy sequence of paths that search_files produces: each call of next()
// walks only as far as the next match. For each folder of the walk, each
// pattern in list order, each file name matching it: folder path joined with
// the name (so a file matching two patterns comes twice).
class FileSearch {
 public:
  FileSearch(std::vector<std::string> path_list, std::vector<std::string> suffix_pattern_list);
  ~FileSearch();
  FileSearch(FileSearch&&) noexcept;
  FileSearch& operator=(FileSearch&&) noexcept;

  // The next path, none at the end.
  std::optional<std::string> next();

 private:
  struct State;
  std::unique_ptr<State> st_;
};

FileSearch search_files(std::vector<std::string> path_list, std::vector<std::string> suffix_pattern_list);

}  // namespace vrdl

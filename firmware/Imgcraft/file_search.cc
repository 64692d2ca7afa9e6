#include "Imgcraft/file_search.h"

#include <algorithm>
#include <filesystem>

namespace vrdl {

namespace fs = std::filesystem;

namespace {

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A hidden folder: its path relative to the root starts with "." and a word
// character. Subfolders share their parent's prefix, so they are hidden too.
bool hidden(const std::string& rel) { return rel.size() >= 2 && rel[0] == '.' && word_char(rel[1]); }

// Where the set that opens at p[i] == '[' ends (the index of its "]"), or
// npos when it is not closed. A "]" first in the set (after an optional "!")
// is a member.
std::size_t set_end(std::string_view p, std::size_t i) {
  std::size_t j = i + 1;
  if (j < p.size() && p[j] == '!') ++j;
  if (j < p.size() && p[j] == ']') ++j;
  while (j < p.size() && p[j] != ']') ++j;
  return j < p.size() ? j : std::string_view::npos;
}

bool in_set(std::string_view set, char c) {
  bool negate = !set.empty() && set[0] == '!';
  if (negate) set.remove_prefix(1);
  bool hit = false;
  for (std::size_t k = 0; k < set.size(); ++k) {
    char lo = fold(set[k]);
    if (k + 2 < set.size() && set[k + 1] == '-') {
      char hi = fold(set[k + 2]);
      if (lo <= c && c <= hi) hit = true;
      k += 2;
    } else if (lo == c) {
      hit = true;
    }
  }
  return hit != negate;
}

// Matches one pattern element at p[i] against c; sets `next` past it.
bool element_matches(std::string_view p, std::size_t i, char c, std::size_t& next) {
  if (p[i] == '?') {
    next = i + 1;
    return true;
  }
  if (p[i] == '[') {
    std::size_t e = set_end(p, i);
    if (e != std::string_view::npos) {
      next = e + 1;
      return in_set(p.substr(i + 1, e - i - 1), c);
    }
  }
  next = i + 1;
  return fold(p[i]) == c;
}

}  // namespace

bool shell_match(std::string_view pattern, std::string_view name) {
  // Greedy matching with one back-track point: the last "*" seen.
  std::size_t pi = 0, ni = 0;
  std::size_t star_p = std::string_view::npos, star_n = 0;
  while (ni < name.size()) {
    char c = fold(name[ni]);
    std::size_t next = 0;
    if (pi < pattern.size() && pattern[pi] == '*') {
      star_p = ++pi;
      star_n = ni;
    } else if (pi < pattern.size() && element_matches(pattern, pi, c, next)) {
      pi = next;
      ++ni;
    } else if (star_p != std::string_view::npos) {
      pi = star_p;
      ni = ++star_n;
    } else {
      return false;
    }
  }
  while (pi < pattern.size() && pattern[pi] == '*') ++pi;
  return pi == pattern.size();
}

// One folder waiting to be listed, and the folder being produced from.
struct FileSearch::State {
  std::vector<std::string> roots;
  std::vector<std::string> patterns;
  std::size_t next_root = 0;

  struct Pending {
    fs::path path;
    std::string rel;
  };
  std::vector<Pending> stack;  // folders still to visit, the next one last

  fs::path folder;                 // folder whose matches are being produced
  std::vector<std::string> files;  // its file names, sorted
  std::size_t pattern_i = 0, file_i = 0;

  // Lists the next folder of the walk into `files`; false at the end.
  bool visit_next_folder() {
    for (;;) {
      if (stack.empty()) {
        if (next_root >= roots.size()) return false;
        stack.push_back({fs::path(roots[next_root++]), "."});
      }
      Pending d = std::move(stack.back());
      stack.pop_back();
      std::vector<std::string> names, dirs;
      std::error_code ec;
      fs::directory_iterator it(d.path, ec), end;
      if (ec) continue;
      for (; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& e = *it;
        std::error_code ec2;
        std::string name = e.path().filename().string();
        if (e.is_directory(ec2)) {
          // Links to folders are neither files nor walked.
          if (!e.is_symlink(ec2)) dirs.push_back(name);
        } else {
          names.push_back(name);
        }
      }
      if (ec) continue;  // a folder that cannot be listed gives nothing
      std::sort(names.begin(), names.end());
      std::sort(dirs.begin(), dirs.end());
      for (auto r = dirs.rbegin(); r != dirs.rend(); ++r)
        stack.push_back({d.path / *r, d.rel == "." ? *r : d.rel + "/" + *r});
      if (hidden(d.rel)) continue;
      folder = d.path;
      files = std::move(names);
      pattern_i = 0;
      file_i = 0;
      return true;
    }
  }

  std::optional<std::string> next() {
    for (;;) {
      while (pattern_i < patterns.size()) {
        while (file_i < files.size()) {
          const std::string& f = files[file_i++];
          if (shell_match(patterns[pattern_i], f)) return (folder / f).string();
        }
        ++pattern_i;
        file_i = 0;
      }
      if (!visit_next_folder()) return std::nullopt;
    }
  }
};

FileSearch::FileSearch(std::vector<std::string> path_list, std::vector<std::string> suffix_pattern_list)
    : st_(std::make_unique<State>()) {
  st_->roots = std::move(path_list);
  st_->patterns = std::move(suffix_pattern_list);
}
FileSearch::~FileSearch() = default;
FileSearch::FileSearch(FileSearch&&) noexcept = default;
FileSearch& FileSearch::operator=(FileSearch&&) noexcept = default;

std::optional<std::string> FileSearch::next() { return st_->next(); }

FileSearch search_files(std::vector<std::string> path_list, std::vector<std::string> suffix_pattern_list) {
  return FileSearch(std::move(path_list), std::move(suffix_pattern_list));
}

}  // namespace vrdl

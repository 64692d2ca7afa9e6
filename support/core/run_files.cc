#include "core/run_files.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <system_error>

#include "core/error.h"
#include "core/output_file.h"

namespace vrdl {

namespace fs = std::filesystem;

namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

// Where `path` leads once its links are followed (as far as they go).
fs::path followed(const fs::path& path) {
  fs::path at = path;
  for (int links = 0; links < kMaxLinks; ++links) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::error_code ec;
    const fs::path target = fs::read_symlink(at, ec);
    if (ec) return at;
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  return at;
}

}  // namespace

std::vector<RunFiles::Key> RunFiles::keys_of(const fs::path& path) const {
  std::vector<Key> keys;
  const fs::path at = followed(path);
  struct stat st {};
  if (::stat(at.c_str(), &st) == 0) keys.push_back({st.st_dev, st.st_ino, {}});
  // A file yet to be made is known by its place: two outputs that both make
  // it are the same file.
  const std::string name = at.filename().string();
  const fs::path folder = at.parent_path().empty() ? fs::path(".") : at.parent_path();
  if (!name.empty() && name != "." && name != ".." && ::stat(folder.c_str(), &st) == 0)
    keys.push_back({st.st_dev, st.st_ino, name});
  return keys;
}

const RunFiles::Entry* RunFiles::clash(const std::vector<Key>& keys, const std::string& role,
                                       bool repeatable) const {
  for (const Key& key : keys) {
    const auto it = by_key_.find(key);
    if (it == by_key_.end()) continue;
    const Entry& other = entries_[it->second];
    if (other.output && repeatable && other.repeatable && other.role == role) continue;
    return &other;
  }
  return nullptr;
}

void RunFiles::refuse(const fs::path& path, const std::string& role, const Entry& other) {
  if (!other.output)
    throw Error(fmt::format("{}: the {} is the {} {}; refusing to overwrite it", path.string(), role,
                            other.role, other.path.string()),
                "ValueError");
  throw Error(fmt::format("{}: the {} is also the {} {}; refusing to write both", path.string(), role,
                          other.role, other.path.string()),
              "ValueError");
}

void RunFiles::add_input(const std::string& role, const fs::path& path) {
  if (path.empty()) return;
  const std::vector<Key> keys = keys_of(path);
  std::lock_guard lock(mutex_);
  for (const Key& key : keys) {
    const auto it = by_key_.find(key);
    if (it != by_key_.end() && entries_[it->second].output) {
      const Entry output = entries_[it->second];
      refuse(output.path, output.role, Entry{role, path, false, false});
    }
  }
  entries_.push_back({role, path, false, false});
  for (const Key& key : keys) {
    by_key_.try_emplace(key, entries_.size() - 1);
  }
}

void RunFiles::register_output(const std::string& role, const fs::path& path, Repeat repeat) {
  if (outputs_.count({role, path.string()})) return;
  // What is not a regular file is named by its kind before any other fault.
  (void)output_destination(path);
  const bool repeatable = repeat == Repeat::allowed;
  const std::vector<Key> keys = keys_of(path);
  if (const Entry* other = clash(keys, role, repeatable)) refuse(path, role, *other);
  entries_.push_back({role, path, true, repeatable});
  outputs_.emplace(std::pair{role, path.string()}, entries_.size() - 1);
  for (const Key& key : keys) by_key_.try_emplace(key, entries_.size() - 1);
}

void RunFiles::add_output(const std::string& role, const fs::path& path, Repeat repeat) {
  if (path.empty()) return;
  std::lock_guard lock(mutex_);
  register_output(role, path, repeat);
}

void RunFiles::check_write(const std::string& role, const fs::path& path, Repeat repeat) {
  if (path.empty()) return;
  std::lock_guard lock(mutex_);
  register_output(role, path, repeat);
  // The file may have come to stand there since (made by an earlier line, or
  // by someone else): the one that is there now must be no input.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  const auto it = by_key_.find(Key{st.st_dev, st.st_ino, {}});
  if (it != by_key_.end() && !entries_[it->second].output) refuse(path, role, entries_[it->second]);
}

}  // namespace vrdl

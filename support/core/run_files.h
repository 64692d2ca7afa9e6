// The files of one run: what it reads and what it writes, each registered
// once, so that no output of the run takes the place of another of its files
// (a package replaced by its OTA file, a script overwritten by a dump, a log
// written into the card image).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vrdl {

// Each file is identified when it is registered: by its device and inode
// when it exists, and by the folder and name where it is (or will be) found,
// symbolic links followed. Every later check is a lookup, never a stat of
// every other file of the run. Safe to use from several threads.
class RunFiles {
 public:
  // Whether an output may be named again under the same role (the dump
  // lines of one script may write one file in turn).
  enum class Repeat { refused, allowed };

  RunFiles() = default;
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

  // `role` says what the file is to the run ("package", "download script",
  // "file beside the package"), for the refusal's text. An input that is an
  // output registered before is refused as add_output refuses an output
  // over an input, so that the order of registration does not matter. An
  // empty path is no file.
  void add_input(const std::string& role, const std::filesystem::path& path);

  // Registers an output. Throws Error ("IOError") naming `path` and its kind
  // when what stands there (a symbolic link followed) is not a regular file
  // (a directory, FIFO, socket, character or block device). Throws Error
  // ("ValueError") naming both files when it is one of the inputs, "<path>:
  // the <role> is the <input role> <input>; refusing to overwrite it", or an
  // output registered before (unless both are the same role and allowed to
  // repeat), "<path>: the <role> is also the <other role> <other>; refusing
  // to write both". The same path under the same role again is no new
  // output. Nothing is registered when it throws; an empty path is no file.
  void add_output(const std::string& role, const std::filesystem::path& path,
                  Repeat repeat = Repeat::refused);

  // The check made as `path` is written: registers it as add_output() does
  // when it is not yet, then refuses it (as add_output does) when the file
  // now standing there is one of the inputs. One stat and lookups.
  void check_write(const std::string& role, const std::filesystem::path& path,
                   Repeat repeat = Repeat::refused);

 private:
  // A file by its inode, or a place by its folder's inode and the name in it.
  struct Key {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;  // empty for a file's inode
    auto operator<=>(const Key&) const = default;
  };
  struct Entry {
    std::string role;
    std::filesystem::path path;
    bool output = false;
    bool repeatable = false;
  };

  std::vector<Key> keys_of(const std::filesystem::path& path) const;
  const Entry* clash(const std::vector<Key>& keys, const std::string& role, bool repeatable) const;
  [[noreturn]] static void refuse(const std::filesystem::path& path, const std::string& role,
                                  const Entry& other);
  void register_output(const std::string& role, const std::filesystem::path& path, Repeat repeat);

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::map<Key, std::size_t> by_key_;  // a key to the first entry that holds it
  // Outputs by the path and role they were registered with.
  std::map<std::pair<std::string, std::string>, std::size_t> outputs_;
};

}  // namespace vrdl

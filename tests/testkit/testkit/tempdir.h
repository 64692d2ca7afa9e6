// A fresh temporary folder per test, removed with its content afterwards.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "core/bytes.h"

namespace vrdl::testkit {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_text(const std::filesystem::path& p);
Bytes read_bytes(const std::filesystem::path& p);
void write_bytes(const std::filesystem::path& p, ByteView data);
void write_text(const std::filesystem::path& p, const std::string& text);
// The names of the entries of folder `dir` (a temporary file left behind shows).
std::set<std::string> names_in(const std::filesystem::path& dir);

}  // namespace vrdl::testkit

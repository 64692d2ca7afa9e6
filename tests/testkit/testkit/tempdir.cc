/*
 * Creates and removes a test's temporary folder and moves whole files between disk and memory, in
 * binary mode so that line ends stay as they are.
 */
#include "testkit/tempdir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vrdl::testkit {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vrdl-test-XXXXXX").string();
  // mkdtemp replaces the X's in place and creates the folder under that unused name, so path_ can
  // be taken from tmpl only afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The overload with an error code reports a failed removal without throwing; an exception
  // leaving a destructor would end the program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Bytes read_bytes(const std::filesystem::path& p) {
  auto s = read_text(p);
  return Bytes(s.begin(), s.end());
}

void write_bytes(const std::filesystem::path& p, ByteView data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void write_text(const std::filesystem::path& p, const std::string& text) { write_bytes(p, as_bytes(text)); }

std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  // Lists this folder only, not those below it; the set sorts the names.
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

}  // namespace vrdl::testkit

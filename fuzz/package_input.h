// A whole package as one fuzz input: the manifest text and the files it
// names, laid out so that a mutation of a table cell or of a file's bytes
// stays a package. Layout (lengths little-endian, each cut to what is left):
//
//   u32 manifest length, manifest JSON text,
//   then per file: u8 path length, relative path, u32 data length, data.
//
// The upgrade-script and OTA targets read their inputs with it; the package
// seed writer (tests/fuzzseeds) writes the shared test package with it.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "fuzz_support.h"
#include "tomewell/package_builder.h"

namespace vrdl::fuzz {

struct PackageInput {
  std::string manifest;
  std::vector<std::pair<std::string, Bytes>> files;  // relative path -> content
};

inline Bytes encode_package_input(const PackageInput& in) {
  Bytes out;
  append_le32(out, static_cast<std::uint32_t>(in.manifest.size()));
  out.insert(out.end(), in.manifest.begin(), in.manifest.end());
  for (const auto& [path, data] : in.files) {
    out.push_back(static_cast<std::uint8_t>(path.size()));
    out.insert(out.end(), path.begin(), path.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(path.size(), 255)));
    append_le32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

inline PackageInput decode_package_input(ByteView in) {
  PackageInput out;
  std::size_t at = 0;
  auto take = [&](std::size_t n) {
    n = std::min(n, in.size() - at);
    const ByteView part = in.subspan(at, n);
    at += n;
    return part;
  };
  auto length32 = [&]() -> std::size_t {
    if (in.size() - at < 4) {
      at = in.size();
      return 0;
    }
    const std::size_t n = get_le32(in.data() + at);
    at += 4;
    return n;
  };
  const ByteView manifest = take(length32());
  out.manifest.assign(manifest.begin(), manifest.end());
  while (at < in.size()) {
    const std::size_t name_length = in[at++];
    const ByteView name = take(name_length);
    const ByteView data = take(length32());
    out.files.emplace_back(std::string(name.begin(), name.end()), Bytes(data.begin(), data.end()));
  }
  return out;
}

// A path the input may write below its folder: letters, digits, '.', '_',
// '-' and '/' separators, no empty, "." or ".." parts.
inline bool safe_relative_path(const std::string& path) {
  if (path.empty() || path.size() > 200) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
    start = end + 1;
  }
  return true;
}

// Writes the manifest and files into `src` (emptied first); files with
// unsafe paths are left out.
inline void write_package_sources(const PackageInput& in, const std::filesystem::path& src) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove_all(src, ec);
  fs::create_directories(src);
  std::ofstream(src / "manifest.json", std::ios::binary) << in.manifest;
  for (const auto& [path, data] : in.files) {
    if (!safe_relative_path(path) || path == "manifest.json") continue;
    const fs::path p = src / path;
    fs::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
}

// Writes `in` as sources into the hidden folder `dir`/.src (which the file
// search passes over) and builds `package` from them with the package
// builder, replacing an earlier one. False when the builder refused them.
inline bool build_fuzzed_package(const PackageInput& in, const std::filesystem::path& dir,
                                 const std::filesystem::path& package) {
  write_package_sources(in, dir / ".src");
  std::error_code ec;
  std::filesystem::remove(package, ec);
  bool built = false;
  tolerate_errors([&] {
    tomewell::build_package(dir / ".src" / "manifest.json", package);
    built = true;
  });
  return built;
}

}  // namespace vrdl::fuzz

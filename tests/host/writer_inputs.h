// What the file writers of the host are given in the tests that stop or
// break them mid-write: a package with a large member (vrdl ota, vrdl card),
// firmware that compresses to about half, as a recovery image must (vrdl
// recover), and a manifest whose package is large (vrdl-pack build). Their
// outputs are large, so that a write takes a while.
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>

#include "ota_package.h"
#include "testkit/bytes.h"
#include "testkit/tempdir.h"
#include "testpkg/testpkg.h"

namespace vrdl::hosttest {

// Makes, in `dir`, the package pkg/fw.pkg (returned) and src/manifest.json
// with src/big.bin, each about `size` bytes large, and image.bin of
// `image_size` bytes.
inline std::filesystem::path make_writer_inputs(const std::filesystem::path& dir, std::size_t size,
                                                std::size_t image_size) {
  testpkg::PackageParts parts = otatest::golden_parts();
  parts.inner_file(otatest::kUpgradeFile, testkit::noise(size, 7));
  const std::filesystem::path package = testpkg::build_package(dir / "pkg", parts);
  // Noise and zeros in every 16 KiB segment.
  Bytes image = testkit::noise(image_size, 9);
  for (std::size_t at = 0; at < image.size(); at += 16384)
    std::fill_n(image.begin() + static_cast<long>(at), std::min<std::size_t>(8192, image.size() - at), 0);
  testkit::write_bytes(dir / "image.bin", image);
  std::filesystem::create_directories(dir / "src");
  testkit::write_bytes(dir / "src" / "big.bin", testkit::noise(size, 11));
  testkit::write_text(dir / "src" / "manifest.json",
                      R"({"label": "big", "tables": {"CHIP_NAME": [["KMV4410"]]},
                          "files": [{"path": "big.bin", "name": "big.bin"}]})");
  return package;
}

}  // namespace vrdl::hosttest

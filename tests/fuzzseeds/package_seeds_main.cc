// fuzz_package_seeds OUT: writes the whole-package fuzz seeds (package_seeds.h)
// into OUT/upgrade_script/ and OUT/ota_build/.
#include <cstdio>
#include <exception>

#include "package_seeds.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_package_seeds OUT\n");
    return 2;
  }
  try {
    vrdl::fuzzseeds::write_package_seeds(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fuzz_package_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}

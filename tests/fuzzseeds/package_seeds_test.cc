// The committed whole-package seeds are what the seed writer makes of today's
// test package: a change to the fixture that leaves them behind fails here,
// with the command that writes them again.
#include "package_seeds.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testkit/tempdir.h"

namespace vrdl::fuzzseeds {
namespace {

TEST(FuzzPackageSeeds, TheCommittedSeedsAreWhatTheWriterMakes) {
  const std::filesystem::path corpus = std::filesystem::path(VRDL_SOURCE_DIR) / "fuzz" / "corpus";
  const std::vector<PackageSeed> seeds = package_seeds();
  ASSERT_FALSE(seeds.empty());
  for (const PackageSeed& seed : seeds) {
    SCOPED_TRACE(seed.path.string());
    const std::filesystem::path committed = corpus / seed.path;
    ASSERT_TRUE(std::filesystem::exists(committed)) << committed;
    EXPECT_TRUE(testkit::read_bytes(committed) == seed.bytes)
        << committed << " differs from what the writer makes: build/bin/fuzz_package_seeds fuzz/corpus";
  }
}

}  // namespace
}  // namespace vrdl::fuzzseeds

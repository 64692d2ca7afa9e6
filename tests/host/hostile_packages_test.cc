// Hostile packages through vrdl check-size, ota, card, recover and upgrade:
// each package is refused by every command (exit 2 for check-size, 1 for
// the others) with a message that names what is wrong, and nothing is written: no OTA or
// recovery file appears, the card image keeps no data, and the simulated
// device's storage (filled with a pattern first, so that an erase shows as
// well as a write) is as it was. A control row shows that the same package
// unharmed passes all five.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "devsim/process.h"
#include "ota_package.h"
#include "packkit/packkit.h"
#include "testkit/tempdir.h"
#include "testpkg/config_items.h"
#include "volkit/volkit.h"
#include "five_commands.h"
#include "testkit/shell.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testpkg::PackageParts;

using testkit::quote;

std::string deep_description(int depth) {
  std::string s = "<firmware><partitions>";
  for (int i = 0; i < depth; ++i) s += "<partition>";
  for (int i = 0; i < depth; ++i) s += "</partition>";
  return s + "</partitions></firmware>";
}

struct Hostile {
  const char* name;
  std::function<void(PackageParts&)> edit;             // on the parts before the build
  std::function<void(const fs::path& package)> damage;  // on the built package
  const char* says;                                     // in every command's output
};

Bytes truncated(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

std::vector<Hostile> hostile_packages() {
  return {
      {"a control: the package unharmed", {}, {}, ""},
      // The file it names is there, beside the package's folder, and must
      // not be taken.
      {"item file named outside the package's folder",
       [](PackageParts& p) { p.table("CONFIG_DEFAULT", json::array({json::array({"../config.bin"})})); },
       [](const fs::path& pkg) {
         testkit::write_bytes(pkg.parent_path().parent_path() / "config.bin", testpkg::config_default_file());
       },
       "config item file '../config.bin'"},
      {"partition size beyond 32 bits",
       [](PackageParts& p) {
         std::string text = testpkg::description_text();
         const std::string from = "<size>0x20000</size>";
         text.replace(text.find(from), from.size(), "<size>0x100020000</size>");
         p.inner_file(testpkg::kDescriptionName, to_bytes(text));
       },
       {}, "size 0x100020000 is outside 0 to 0xFFFFFFFF"},
      {"ROM version cell holding a number",
       [](PackageParts& p) { p.table("ROM_VER", json::array({json::array({"x", 7})})); }, {}, "ROM_VER column 0: expected an integer"},
      {"description with a DOCTYPE",
       [](PackageParts& p) {
         p.inner_file(testpkg::kDescriptionName,
                      to_bytes("<?xml version=\"1.0\"?>\n<!DOCTYPE firmware [<!ENTITY x \"y\">]>\n"
                               "<firmware><partitions/></firmware>"));
       },
       {}, "document type declaration not allowed"},
      {"description nested too deep",
       [](PackageParts& p) { p.inner_file(testpkg::kDescriptionName, to_bytes(deep_description(5000))); }, {},
       "nested deeper than 1000 levels"},
      {"database image cut short",
       {},
       [](const fs::path& pkg) {
         const Bytes image = packkit::read_image(pkg);
         packkit::replace_image(pkg, truncated(image, image.size() / 2));
       },
       "database disk image is malformed"},
      {"database image damaged, header left as it was",
       {},
       [](const fs::path& pkg) {
         Bytes image = packkit::read_image(pkg);
         for (std::size_t i = image.size() / 3; i < image.size() / 3 + 64; ++i) image[i] ^= 0x5A;
         packkit::replace_image(pkg, image, false);
       },
       "CRC-32 mismatch"},
      {"description named but not held",
       [](PackageParts& p) { p.table("FIRMWARE_XML", json::array({json::array({"absent.xml"})})); }, {},
       "the package names the firmware description absent.xml, which it does not hold"},
      {"description named but empty", [](PackageParts& p) { p.inner_file(testpkg::kDescriptionName, Bytes{}); }, {},
       "which it does not hold"},
      {"two description rows",
       [](PackageParts& p) {
         p.table("FIRMWARE_XML",
                 json::array({json::array({testpkg::kDescriptionName}), json::array({testpkg::kDescriptionName})}));
       },
       {}, "FIRMWARE_XML names 2 firmware descriptions"},
      {"embedded firmware that is no package",
       [](PackageParts& p) { p.inner_file(testpkg::kEmbeddedName, testpkg::pattern(4096, 3)); }, {},
       "Read firmware"},
  };
}

class HostilePackageCommandTest : public ::testing::Test {
 protected:
  volkit::RunResult vrdl(const std::string& args) {
    return volkit::run(quote(std::string(VRDL_BIN_DIR) + "/vrdl") + " " + args + " </dev/null");
  }
  testkit::TempDir dir_;
};

TEST_F(HostilePackageCommandTest, EveryCommandRefusesAndWritesNothing) {
  constexpr std::int64_t kCardSectors = 131072 + 61440;
  // The image to recover compresses, as code with erased gaps does.
  Bytes image = testpkg::pattern(4000, 5);
  image.resize(20000, 0xFF);
  testkit::write_bytes(dir_ / "image.bin", image);
  // The device's whole storage partition, as the device holds it before.
  const Bytes storage = testpkg::pattern(4u << 20, 9);
  testkit::write_bytes(dir_ / "storage.bin", storage);
  int n = 0;
  for (const Hostile& h : hostile_packages()) {
    SCOPED_TRACE(h.name);
    PackageParts parts = hosttest::golden_package();
    if (h.edit) h.edit(parts);
    const fs::path folder = dir_ / ("case" + std::to_string(++n));
    const fs::path pkg = testpkg::build_package(folder / "pkg", parts);
    if (h.damage) h.damage(pkg);
    const fs::path card = folder / "card.img";
    volkit::make_sparse_image(card, kCardSectors);
    const bool control = *h.says == '\0';
    // The golden package's chip: the control row is a good upgrade.
    const fs::path dump = folder / "dump.bin";
    devsim::DevsimProcess device({"--chip-type", "18", "--rom-version", "B", "--load", (dir_ / "storage.bin").string(),
                                  "--dump", dump.string(), "--exit-after-disconnect"});
    for (const hosttest::PackageCommand& c :
         hosttest::five_commands(pkg, folder, card, dir_ / "image.bin", device.path())) {
      const volkit::RunResult r = vrdl(c.args);
      // In a sanitizer build the refusal must be the program's own.
      for (const char* report : {"ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer"})
        EXPECT_EQ(r.output.find(report), std::string::npos) << c.name << "\n" << r.output;
      if (control) {
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.output;
        continue;
      }
      EXPECT_EQ(r.status, c.refused) << c.name << "\n" << r.output;
      EXPECT_NE(r.output.find(h.says), std::string::npos) << c.name << " does not say \"" << h.says << "\":\n"
                                                          << r.output;
      if (!c.output.empty()) {
        EXPECT_FALSE(fs::exists(c.output)) << c.name;
      }
    }
    if (!control) {
      EXPECT_TRUE(volkit::data_extents(card).empty()) << "the card was written";
      device.terminate();
    } else {
      EXPECT_EQ(device.wait(20), std::optional<int>(0)) << "the device saw no disconnect";
    }
    // The control row's upgrade shows that the dump sees what was written.
    const Bytes after = testkit::read_bytes(dump);
    if (control) {
      EXPECT_NE(after, storage) << "the upgrade wrote nothing";
    } else {
      EXPECT_EQ(after.size(), storage.size());
      EXPECT_TRUE(after == storage) << "the device's storage was erased or written";
    }
  }
}

}  // namespace
}  // namespace vrdl

// The size check on prepared packages: the tone SDFS's free bytes when all
// fits, the first file over its partition otherwise, and a system image too
// big for its partition.
#include <gtest/gtest.h>

#include "Upgrade/size_check.h"
#include "production_fixture.h"
#include "testpkg/config_items.h"
#include "testpkg/sdfs_parts.h"

namespace vrdl::upgradetest {
namespace {

// The description with one partition's size replaced.
std::string description_with_size(const std::string& partition, const std::string& size) {
  std::string xml = testpkg::description_text();
  // The search starts at the partition's name and takes the first size after it, leaving other
  // partitions alone. The partition must exist in the description, with its size following its
  // name.
  const auto name = xml.find("<name>" + partition + "</name>");
  // The 6 is the length of "<size>", so `open` is the first character of the value and only the
  // value is replaced.
  const auto open = xml.find("<size>", name) + 6;
  const auto close = xml.find("</size>", open);
  return xml.replace(open, close - open, size);
}

class SizeFitTest : public ProductionTest {
 protected:
  // The edit runs after the version record is added and may be empty, as in build({}), which gives
  // the unchanged package.
  fs::path build(const std::function<void(PackageParts&)>& edit) {
    return package("sinit\n", [&](PackageParts& parts) {
      testpkg::add_version_record(parts);
      if (edit) edit(parts);
    });
  }
  // The rebuilt entries of `pkg`, as an object of the test's own sees them.
  std::map<std::string, PrebuildFile> rebuilt(const fs::path& pkg) {
    // The steps build on each other: library, parsed package, then the prepared entries. The map
    // is returned by value and so outlives `o`.
    BaseImgcraft o(pkg.string(), 0, *log_);
    o.InitMaker(packkit::tomewell_path());
    o.ParseFW();
    o.Prepare_FW_Build();
    return o.prebuild_filedata_dict;
  }
  FirmWareSizeResult check(const fs::path& pkg) {
    // The check gets a log of its own, apart from the fixture's log that rebuilt() uses, so text
    // found in it comes from the check.
    const fs::path log = dir_ / "check.log";
    return CheckFirmWareSize(log.string(), packkit::tomewell_path(), pkg.string());
  }
};

std::vector<std::string> status_lines(const packkit::SinkCapture& sink) {
  std::vector<std::string> out;
  for (const auto& m : sink.messages())
    if (m.level == MSG_STATUS) out.push_back(m.text);
  return out;
}

TEST_F(SizeFitTest, AFittingPackageReportsTheToneSdfsFreeBytes) {
  const fs::path pkg = build({});
  const auto entries = rebuilt(pkg);
  ASSERT_TRUE(entries.contains("sdfs.bin"));
  // The expected number comes from a separate rebuild, so the test still holds when the sample
  // package changes size.
  const long long free = entries.at("sdfs.bin").free_bytes;
  ASSERT_GT(free, 0);
  packkit::SinkCapture sink;
  const FirmWareSizeResult r = check(pkg);
  EXPECT_TRUE(r.fits()) << r.failure.value_or("");
  // Free space is reported as a negative result and an excess as a positive one.
  EXPECT_EQ(r.result, -free);
  EXPECT_EQ(status_lines(sink),
            (std::vector<std::string>{"Still available for " + std::to_string(free) + " Bytes in sdfs.bin"}));
}

TEST_F(SizeFitTest, AToneSdfsThatFillsItsPartitionLeavesZero) {
  // The first build only measures the tone image. The second package gets a partition of exactly
  // that many bytes, leaving 0 free, which still has to count as a fit.
  const long long tone_size = static_cast<long long>(rebuilt(build({})).at("sdfs.bin").data.size());
  const fs::path pkg = build([&](PackageParts& parts) {
    parts.inner_file(testpkg::kDescriptionName,
                     to_bytes(description_with_size("fw0_tone", std::to_string(tone_size))));
  });
  packkit::SinkCapture sink;
  const FirmWareSizeResult r = check(pkg);
  EXPECT_TRUE(r.fits());
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(status_lines(sink), (std::vector<std::string>{"Still available for 0 Bytes in sdfs.bin"}));
}

TEST_F(SizeFitTest, AToneSdfsRenamedByItsTableIsFoundUnderThatName) {
  const fs::path pkg = build([](PackageParts& parts) {
    // The name is the part before the comma with its spaces trimmed, so " tone.bin , extra" must
    // lead to "tone.bin".
    parts.table("TONE_SDFS", json::array({json::array({" tone.bin , extra"})}));
    parts.inner_file("tone.bin", testpkg::sdfs_image({{testpkg::kToneMember, testpkg::pattern(70, 6)}}));
    std::string xml = testpkg::description_text();
    // 31 is the length of the whole replaced element: 11 for the opening tag, 8 for the name and
    // 12 for the closing tag.
    xml.replace(xml.find("<file_name>sdfs.bin</file_name>"), 31, "<file_name>tone.bin</file_name>");
    parts.inner_file(testpkg::kDescriptionName, to_bytes(xml));
  });
  const auto entries = rebuilt(pkg);
  ASSERT_TRUE(entries.contains("tone.bin"));
  packkit::SinkCapture sink;
  const FirmWareSizeResult r = check(pkg);
  EXPECT_TRUE(r.fits());
  EXPECT_EQ(r.file, "tone.bin");
  EXPECT_EQ(r.result, -entries.at("tone.bin").free_bytes);
  EXPECT_EQ(status_lines(sink), (std::vector<std::string>{"Still available for " +
                                                          std::to_string(entries.at("tone.bin").free_bytes) +
                                                          " Bytes in tone.bin"}));
}

TEST_F(SizeFitTest, TheParameterFileOverItsPartitionIsTheExcess) {
  struct Case {
    std::size_t size;
    long long expected;
    std::string line_start;
  };
  // The parameter partition holds 0x1000 bytes.
  for (const Case& c :
       std::vector<Case>{{4196, 100, "Exceed 100 Bytes in param.bin"}, {4096, 0, "Still available for "}}) {
    const fs::path pkg = build(
        [&](PackageParts& parts) { parts.inner_file(testpkg::kParamName, testpkg::param_file(c.size)); });
    packkit::SinkCapture sink;
    const FirmWareSizeResult r = check(pkg);
    // An expected 0 only marks the fitting row: the check then goes on to the tone SDFS and
    // reports its free bytes, so the result is negative and not 0.
    if (c.expected > 0) {
      EXPECT_EQ(r.result, c.expected);
      EXPECT_TRUE(r.exceeds());
      EXPECT_EQ(r.file, "param.bin");
    } else {
      EXPECT_LT(r.result, 0) << "0 free bytes in the parameter file is no excess";
      EXPECT_EQ(r.file, "sdfs.bin");
    }
    const auto lines = status_lines(sink);
    ASSERT_EQ(lines.size(), 1u);
    // Only the start is compared, because the free bytes in the fitting row depend on the tone
    // image.
    EXPECT_EQ(lines[0].rfind(c.line_start, 0), 0u) << lines[0];
  }
}

TEST_F(SizeFitTest, ASystemImageTooBigReportsItsExcess) {
  const fs::path pkg = build([](PackageParts& parts) {
    // 0x100 leaves the system image only 256 bytes.
    parts.inner_file(testpkg::kDescriptionName, to_bytes(description_with_size("fw0_app", "0x100")));
  });
  packkit::SinkCapture sink;
  const FirmWareSizeResult r = check(pkg);
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(*r.failure, "FW TOO BIG");
  // Here a failure text and an excess are set together, so `failure` alone does not tell that no
  // size was found.
  EXPECT_TRUE(r.exceeds());
  EXPECT_EQ(r.file, "app.bin");
  const auto lines = status_lines(sink);
  // The failure text comes first and the excess second; the count is asserted so that indexing
  // stays in range.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "FW TOO BIG");
  EXPECT_EQ(lines[1], "Exceed " + std::to_string(r.result) + " Bytes in app.bin");
  // The log words the excess differently from the status line, but both must carry the same
  // number.
  EXPECT_NE(testkit::read_text(dir_ / "check.log")
                .find("app.bin TOO BIG(exceed " + std::to_string(r.result) + " Bytes)"),
            std::string::npos);
}

// The rebuild that measures the excess states the real partition's room:
// its record of the image says by how much it is over, and no record of it
// tells of free bytes.
TEST_F(SizeFitTest, TheMeasuringRebuildRecordsTheExcessNotFreeBytes) {
  struct Case {
    std::string partition, size, file;
  };
  for (const Case& c : std::vector<Case>{{"fw0_app", "0x100", "app.bin"}, {"fw0_tone", "0x40", "sdfs.bin"}}) {
    const std::string& file = c.file;
    SCOPED_TRACE(file);
    const fs::path pkg = build([&](PackageParts& parts) {
      parts.inner_file(testpkg::kDescriptionName, to_bytes(description_with_size(c.partition, c.size)));
    });
    fs::remove(dir_ / "check.log");
    const FirmWareSizeResult r = check(pkg);
    ASSERT_TRUE(r.exceeds());
    ASSERT_EQ(r.file, file);
    const std::string log = testkit::read_text(dir_ / "check.log");
    std::vector<std::string> records;
    for (std::size_t at = log.find("Rebuilt " + file + ":"); at != std::string::npos;
         at = log.find("Rebuilt " + file + ":", at + 1))
      records.push_back(log.substr(at, log.find('\n', at) - at));
    ASSERT_EQ(records.size(), 1u) << log;
    EXPECT_NE(records[0].find(", " + std::to_string(r.result) + " bytes over its partition"), std::string::npos)
        << records[0];
    EXPECT_EQ(records[0].find("bytes free"), std::string::npos) << records[0];
  }
}

}  // namespace
}  // namespace vrdl::upgradetest

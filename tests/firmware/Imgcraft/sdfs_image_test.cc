/*
 * Checks build_sdfs_image and append_sdfs_image by reading their output back with the reader in
 * imgread. An image is a 32-byte head, one 32-byte entry per member, a zero terminating entry and
 * then the data in slots of the unit. The fixture's build and append pass unit 32 and take their
 * lists by value, so tests that watch the caller's list shrink call the functions directly. Append
 * starts from a finished image, moves the old data to make room for the new entries and recomputes
 * the head.
 */
#include "Imgcraft/sdfs_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/error.h"
#include "image_reader.h"
#include "log_capture.h"

namespace vrdl {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A member as the folder collector gives it: data zero-padded to 32 bytes.
file_info_list padded(std::string name, Bytes content) {
  const std::size_t length = content.size();
  // 5 bytes give (5 + 31) / 32 * 32 = 32, and a content of 32 stays at 32. The length is taken
  // before this, so it still says 5.
  content.resize((length + 31) / 32 * 32, 0);
  return {std::move(name), std::move(content), length};
}

// A member as the package gives it: exactly its bytes.
file_info_list exact(std::string name, Bytes content) {
  const std::size_t length = content.size();
  return {std::move(name), std::move(content), length};
}

Bytes range(std::uint8_t first, std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

class SdfsImageTest : public ::testing::Test {
 protected:
  Bytes build(SdFileList members) {
    auto image = build_sdfs_image(members, 32, cap_.log);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns Bytes.
    EXPECT_TRUE(image.has_value());
    return image.value_or(Bytes{});
  }
  Bytes append(Bytes image, SdFileList members) {
    return append_sdfs_image(std::move(image), members, 32, cap_.log);
  }

  LogCapture cap_;
};

TEST_F(SdfsImageTest, BuildsOneMemberImage) {
  const Bytes image = build({padded("a.bin", range(1, 5))});
  // 32 for the head, 32 for the entry, 32 for the terminating entry and one 32-byte slot for the
  // data make 128.
  ASSERT_EQ(image.size(), 128u);
  const auto s = imgread::read_sdfs(image);
  EXPECT_EQ(s.head.raw_name, std::string("sdfs.bin\0\0\0\0", 12));
  EXPECT_EQ(s.head.offset, 1u);
  EXPECT_EQ(s.head.length, 128u);
  EXPECT_EQ(s.head.reserved0, 0u);
  // The sum of the entry's little-endian words: 0x69622E61 and 0x6E (name) + 0x60 (offset) + 8
  // (length) + 0x04030206 (checksum) = 0x6D65313D. The member's checksum therefore has to be
  // filled in before this sum is taken.
  EXPECT_EQ(s.head.reserved1, 0x6D65313Du);
  EXPECT_EQ(s.head.reserved1, imgread::word_sum(image, 32, 96));
  EXPECT_EQ(s.head.checksum, 0x04030206u);
  EXPECT_EQ(s.head.checksum, imgread::word_sum(image, 96, 128));
  ASSERT_EQ(s.members.size(), 1u);
  EXPECT_EQ(s.members[0].raw_name, std::string("a.bin\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(s.members[0].offset, 96u);
  EXPECT_EQ(s.members[0].length, 8u);
  EXPECT_EQ(s.members[0].checksum, 0x04030206u);
  EXPECT_EQ(s.members[0].reserved0 | s.members[0].reserved1, 0u);
  EXPECT_TRUE(s.terminated);
  EXPECT_EQ(Bytes(image.begin() + 96, image.begin() + 101), range(1, 5));
  EXPECT_EQ(Bytes(image.begin() + 101, image.end()), Bytes(27, 0));
  EXPECT_THAT(cap_.text(), HasSubstr("Total SD file data size: 0x80"));
}

TEST_F(SdfsImageTest, AppendsAfterTheExistingMembers) {
  const Bytes image = append(build({padded("a.bin", range(1, 5))}), {exact("b.bin", range(0x0A, 5))});
  ASSERT_EQ(image.size(), 192u);
  const auto s = imgread::read_sdfs(image);
  EXPECT_EQ(s.head.raw_name, std::string("sdfs.bin\0\0\0\0", 12));
  EXPECT_EQ(s.head.offset, 2u);
  EXPECT_EQ(s.head.length, 192u);
  // The old entry has its offset raised by 32, which takes its sum from 0x6D65313D to 0x6D65315D;
  // the words of the new entry add up to 0x766E3A7F, and together they give 0xE3D36BDC.
  EXPECT_EQ(s.head.reserved1, 0xE3D36BDCu);
  EXPECT_EQ(s.head.reserved1, imgread::word_sum(image, 32, 96));
  EXPECT_EQ(s.head.checksum, 0x110F0D1Eu);
  EXPECT_EQ(s.head.checksum, imgread::word_sum(image, 96, 192));
  ASSERT_EQ(s.members.size(), 2u);
  EXPECT_EQ(s.members[0].name, "a.bin");
  // The new entry makes the directory 32 bytes longer, so the data of a.bin moves from 96 to 128
  // and the offset in its entry has to follow.
  EXPECT_EQ(s.members[0].offset, 128u);
  EXPECT_EQ(s.members[0].length, 8u);
  EXPECT_EQ(s.members[1].name, "b.bin");
  EXPECT_EQ(s.members[1].offset, 160u);
  EXPECT_EQ(s.members[1].length, 5u);
  // Append sums only the whole words inside the length, so the fifth byte, 0x0E, is not part of
  // this checksum. The head sums the padded slot and does count it.
  EXPECT_EQ(s.members[1].checksum, 0x0D0C0B0Au);
  EXPECT_TRUE(s.terminated);  // the moved terminating entry, at 96
  EXPECT_EQ(imgread::member_data(image, s.members[0]), (Bytes{1, 2, 3, 4, 5, 0, 0, 0}));
  EXPECT_EQ(imgread::member_data(image, s.members[1]), range(0x0A, 5));
  EXPECT_EQ(Bytes(image.begin() + 165, image.end()), Bytes(27, 0));
}

TEST_F(SdfsImageTest, AppendKeepsTheHeadsOwnNameAndReservedWord) {
  Bytes image = build({padded("a.bin", range(1, 5))});
  const std::string other("toneimg\0\0\0\0\0", 12);
  std::copy(other.begin(), other.end(), image.begin());
  image[20] = 0x77;
  const Bytes extended = append(image, {exact("b.bin", range(0x0A, 5))});
  const auto s = imgread::read_sdfs(extended);
  EXPECT_EQ(s.head.raw_name, other);
  EXPECT_EQ(s.head.reserved0, 0x77u);
}

TEST_F(SdfsImageTest, EmptyListsBuildNothingAndAppendNothing) {
  SdFileList none;
  EXPECT_FALSE(build_sdfs_image(none, 32, cap_.log).has_value());

  Bytes image = build({padded("a.bin", range(1, 5))});
  const Bytes copy = image;
  // Taken before the move. Moving a vector hands over its array, so an equal pointer afterwards
  // shows that nothing was copied.
  const auto* storage = image.data();
  const Bytes back = append_sdfs_image(std::move(image), none, 32, cap_.log);
  EXPECT_EQ(back, copy);
  EXPECT_EQ(back.data(), storage);  // the very array, moved through
}

TEST_F(SdfsImageTest, BothFormsAgreeOnWholeWordsAndDifferOtherwise) {
  struct Case {
    std::size_t length;
    std::uint32_t build_length, append_length;
  };
  // For the 5 bytes 0x41 to 0x45, build stores length 8 and the sum 0x44434241 + 0x45 =
  // 0x44434286, while append stores length 5 and 0x44434241. With 8 or 32 bytes no partial word is
  // left and both agree.
  for (const Case c : {Case{8, 8, 8}, Case{5, 8, 5}, Case{1, 4, 1}, Case{32, 32, 32}}) {
    SCOPED_TRACE(c.length);
    const Bytes content = range(0x41, c.length);
    const Bytes built = build({exact("m.bin", content)});
    const Bytes base = build({exact("z.bin", {9})});
    const Bytes appended = append(base, {exact("m.bin", content)});
    const auto b = imgread::read_sdfs(built).members.at(0);
    const auto a = imgread::read_sdfs(appended).members.at(1);
    EXPECT_EQ(b.length, c.build_length);
    EXPECT_EQ(a.length, c.append_length);
    Bytes zero_extended = content;
    zero_extended.resize(c.build_length, 0);
    EXPECT_EQ(b.checksum, imgread::word_sum(zero_extended, 0, c.build_length));
    EXPECT_EQ(a.checksum, imgread::word_sum(content, 0, c.length));
    EXPECT_EQ(b.checksum == a.checksum, c.length % 4 == 0);
  }
}

TEST_F(SdfsImageTest, BuildSlotsFollowTheDataArrayAndAppendSlotsTheLength) {
  // A folder file's data array is padded to the unit; a longer array than
  // its length gets a slot for the whole array from the builder.
  file_info_list wide{"w.bin", range(1, 70), 3};
  const Bytes built = build({wide});
  // 70 bytes of data round up to a slot of 96 although length is 3; the directory takes the other
  // 96.
  EXPECT_EQ(built.size(), 96u + 96u);
  const Bytes appended = append(build({exact("z.bin", {9})}), {wide});
  EXPECT_EQ(appended.size(), 128u + 32u + 32u);
  EXPECT_EQ(imgread::member_data(appended, imgread::read_sdfs(appended).members.at(1)), range(1, 3));
  EXPECT_EQ(appended[appended.size() - 32 + 3], 0);  // only `length` bytes copied
}

TEST_F(SdfsImageTest, NamesAreCutAtTwelveBytesAndAlikeNamesWarned) {
  struct Case {
    std::string name;
    std::string stored;
  };
  for (const Case& c :
       {Case{"abcdefgh.bin", "abcdefgh.bin"}, Case{"abcdefghij.bin", "abcdefghij.b"},
        Case{"Mixed Case.x", "Mixed Case.x"}, Case{"a", std::string("a\0\0\0\0\0\0\0\0\0\0\0", 12)}}) {
    SCOPED_TRACE(c.name);
    const Bytes image = build({exact(c.name, {1, 2})});
    EXPECT_EQ(imgread::read_sdfs(image).members.at(0).raw_name, c.stored);
  }

  // The whole names differ, so neither is dropped as a duplicate, yet their first 12 bytes are the
  // same. The image then holds two entries that cannot be told apart by name, hence the warning.
  const Bytes image = build({exact("tone_prompt_1.wav", {1}), exact("tone_prompt_2.wav", {2})});
  const auto s = imgread::read_sdfs(image);
  ASSERT_EQ(s.members.size(), 2u);
  EXPECT_EQ(s.members[0].raw_name, "tone_prompt_");
  EXPECT_EQ(s.members[1].raw_name, "tone_prompt_");
  EXPECT_THAT(cap_.text(),
              HasSubstr("SDFS members tone_prompt_1.wav and tone_prompt_2.wav share the stored name "
                        "tone_prompt_"));
}

TEST_F(SdfsImageTest, NamesOutsidePrintableAsciiAreRefused) {
  for (const std::string& name : {std::string("caf\xC3\xA9.bin"), std::string("tab\t.bin"),
                                  std::string("nul\0x", 5), std::string("del\x7F")}) {
    SdFileList members{exact(name, {1})};
    try {
      build_sdfs_image(members, 32, cap_.log);
      ADD_FAILURE() << "accepted " << name;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), "ValueError");
      EXPECT_THAT(e.what(), HasSubstr("SDFS member name"));
    }
    SdFileList again{exact(name, {1})};
    EXPECT_THROW(append(build({exact("z.bin", {9})}), again), Error);
  }
  // Space (0x20) and ~ (0x7E) are the two ends of the accepted range.
  EXPECT_NO_THROW(build({exact(" !~.bin", {1})}));
}

TEST_F(SdfsImageTest, LaterMembersOfOneNameWinAndTheCallersListShrinks) {
  // Only the first a.bin goes, since a later one has the same name; the others keep their order,
  // and A.BIN counts as a different name.
  SdFileList members{exact("a.bin", {1}), exact("b.bin", {2}), exact("a.bin", {3}), exact("A.BIN", {4})};
  const Bytes image = build_sdfs_image(members, 32, cap_.log).value();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].name, "b.bin");
  EXPECT_EQ(members[1].data, Bytes{3});
  EXPECT_EQ(members[2].name, "A.BIN");
  const auto s = imgread::read_sdfs(image);
  ASSERT_EQ(s.members.size(), 3u);
  EXPECT_EQ(s.members[0].name, "b.bin");
  EXPECT_EQ(s.members[1].name, "a.bin");
  EXPECT_EQ(imgread::member_data(image, s.members[1]).at(0), 3);
  EXPECT_EQ(s.members[2].name, "A.BIN");

  SdFileList appended{exact("c.bin", {1}), exact("c.bin", {2})};
  const Bytes extended = append_sdfs_image(image, appended, 32, cap_.log);
  EXPECT_EQ(appended.size(), 1u);
  EXPECT_EQ(imgread::read_sdfs(extended).head.offset, 4u);
}

TEST(KeepLastOfEachName, ComparesBaseNamesOfPaths) {
  // The base names are a.bin, b.bin, b.bin, a.bin and c.bin, as a slash, a backslash and a drive
  // prefix all end the folder part. The last of each stays, in its old order.
  std::vector<std::string> paths{"/pkg/a.bin", "/pkg/sub/b.bin", "C:b.bin", "/pkg/sub\\a.bin", "/pkg/c.bin"};
  keep_last_of_each_name(paths, [](const std::string& p) -> std::string_view { return p; });
  EXPECT_EQ(paths, (std::vector<std::string>{"C:b.bin", "/pkg/sub\\a.bin", "/pkg/c.bin"}));

  std::vector<std::string> distinct{"x/a", "x/A", "b"};
  keep_last_of_each_name(distinct, [](const std::string& p) -> std::string_view { return p; });
  EXPECT_EQ(distinct.size(), 3u);
}

TEST_F(SdfsImageTest, AppendingANameThatExistsAddsASecondEntryAndWarns) {
  // Duplicates are removed within the list only, not against the image, so both entries stay and
  // the warning is the only sign of it.
  const Bytes image = append(build({exact("a.bin", {1})}), {exact("a.bin", {2})});
  const auto s = imgread::read_sdfs(image);
  ASSERT_EQ(s.members.size(), 2u);
  EXPECT_EQ(imgread::member_data(image, s.members[0]).at(0), 1);
  EXPECT_EQ(imgread::member_data(image, s.members[1]).at(0), 2);
  EXPECT_THAT(cap_.text(), HasSubstr("SDFS member a.bin is already in the image"));
}

TEST_F(SdfsImageTest, AppendDropsBytesBeyondTheHeadsLength) {
  Bytes image = build({exact("a.bin", {1})});
  const std::size_t length = image.size();
  // The head still says 128, so append must go by that and not by the size of the array: the
  // result has 192 bytes, not 292.
  image.resize(length + 100, 0xEE);
  const Bytes extended = append(image, {exact("b.bin", {2})});
  EXPECT_EQ(extended.size(), length + 64);
  EXPECT_EQ(std::count(extended.begin(), extended.end(), 0xEE), 0);
}

TEST_F(SdfsImageTest, AppendExtendsAnImageWithoutMembers) {
  Bytes empty(64, 0);
  empty[16] = 64;  // head: no members, length 64, then the terminating entry
  const Bytes image = append(empty, {exact("b.bin", range(0x0A, 5))});
  const auto s = imgread::read_sdfs(image);
  EXPECT_EQ(image.size(), 128u);
  ASSERT_EQ(s.members.size(), 1u);
  EXPECT_EQ(s.members[0].offset, 96u);
  EXPECT_TRUE(s.terminated);
  EXPECT_EQ(s.head.checksum, imgread::word_sum(image, 64, 128));
}

// Heads that a file beside the package can carry: each must be refused
// before a byte outside the image is read (the sanitizer build shows it).
TEST_F(SdfsImageTest, MalformedImagesAreRefused) {
  const Bytes good = build({exact("a.bin", range(1, 5))});  // 128 bytes, member at 96
  // Changes one field in a copy: 12 is the count and 16 the length in the head, 32 + 12 and 32 +
  // 16 are the offset and length of the member, and 64 is the start of the terminating entry.
  auto with = [&](std::size_t at, std::uint32_t value) {
    Bytes b = good;
    put_le32(b.data() + at, value);
    return b;
  };
  struct Case {
    const char* what;
    Bytes image;
    const char* text;
  };
  // A count of 3 needs 32 + 3 * 32 + 32 = 160 bytes, more than 128. For the count 0xFFFFFFFF the
  // same sum in 32-bit arithmetic would come out as 32 and seem to fit. One member needs 96 bytes
  // of directory, so 95 is one short, and 33 bytes at 96 end at 129.
  const std::vector<Case> cases = {
      {"empty", Bytes{}, "less than a head entry"},
      {"31 bytes", Bytes(31, 0), "less than a head entry"},
      {"head only", Bytes(good.begin(), good.begin() + 32), "exceeds the 32 bytes held"},
      {"count past the length", with(12, 3), "do not fit its length 128"},
      {"huge count", with(12, 0xFFFFFFFF), "do not fit its length"},
      {"length past the array", with(16, 129), "exceeds the 128 bytes held"},
      {"length short of the terminator", with(16, 95), "do not fit its length 95"},
      {"terminator not zero", with(64 + 8, 1), "no zero terminating entry"},
      {"member inside the directory", with(32 + 12, 63), "member 1"},
      {"member past the length", with(32 + 16, 33), "member 1"},
      {"member offset wraps", with(32 + 12, 0xFFFFFFF0), "member 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SdFileList members{exact("b.bin", {2})};
    try {
      append_sdfs_image(c.image, members, 32, cap_.log);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), "ValueError");
      EXPECT_THAT(e.what(), HasSubstr("malformed SDFS image"));
      EXPECT_THAT(e.what(), HasSubstr(c.text));
    }
  }
}

TEST_F(SdfsImageTest, MembersThatClaimMoreThanTheirDataAreRefused) {
  // With length 5 and 4 bytes of data, a copy by length would read one byte past the array.
  SdFileList members{file_info_list{"a.bin", Bytes(4, 1), 5}};
  EXPECT_THROW(build_sdfs_image(members, 32, cap_.log), Error);
  SdFileList again{file_info_list{"a.bin", Bytes(4, 1), 5}};
  EXPECT_THROW(append(build({exact("z.bin", {9})}), again), Error);
}

// Offsets and lengths are 32-bit fields: an image past them is refused
// before anything is allocated (a unit of 2^32 makes every slot that large).
TEST_F(SdfsImageTest, ImagesBeyondThirtyTwoBitLengthsAreRefused) {
  const std::size_t huge_unit = std::size_t{1} << 32;
  SdFileList members{exact("a.bin", {1})};
  try {
    build_sdfs_image(members, huge_unit, cap_.log);
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("exceeds the 32-bit length fields"));
  }
  SdFileList more{exact("b.bin", {1})};
  EXPECT_THROW(append_sdfs_image(build({exact("z.bin", {9})}), more, huge_unit, cap_.log), Error);
  // A total for such an image would start with 0x1, for example 0x100000060 for the build, while
  // the z.bin image built above logs 0x80 and does not match.
  EXPECT_THAT(cap_.text(), Not(HasSubstr("Total SD file data size: 0x1")));
}

}  // namespace
}  // namespace vrdl

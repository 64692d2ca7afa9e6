/*
 * Tests the element tree code at three levels: xml_indent on trees built by hand or parsed,
 * Treeread as the holder of an opened document, and the treeread_selftest program run from
 * outside. xml_indent changes a tree in place, so results are read back from the same tree, as
 * text or field by field. Treeread keeps its current document in xml_root, which the enumerate
 * calls use unless they are given another root. Several tests rely on elements being shared
 * pointers, comparing them by identity or keeping them past the next open.
 */
#include "treeread/treeread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "tree_equal.h"

namespace vrdl {
namespace {

using testing_tree::same_tree;
using testkit::TempDir;
using opt = std::optional<std::string>;

// Builds a with the children b and c, and d inside c: four elements, with no text or tail set.
ElementPtr worked_example() {
  auto a = make_element("a");
  sub_element(*a, "b");
  auto c = sub_element(*a, "c");
  sub_element(*c, "d");
  return a;
}

// Copying an Element copies only the pointers to its children, so each one is replaced by a copy
// of its own. Otherwise a later xml_indent on the original would change the copy too.
ElementPtr deep_copy(const Element& e) {
  auto copy = std::make_shared<Element>(e);
  for (auto& child : copy->children) child = deep_copy(*child);
  return copy;
}

TEST(XmlIndent, LaysOutTheWorkedExampleWithTwoBlanks) {
  auto a = worked_example();
  xml_indent(*a, "  ");
  EXPECT_EQ(tostring(*a),
            "<a>\n"
            "  <b />\n"
            "  <c>\n"
            "    <d />\n"
            "  </c>\n"
            "</a>\n");
}

TEST(XmlIndent, StartsAtTheGivenLevel) {
  auto a = worked_example();
  // Level 1 shifts everything by one tab: children of the root get two, d gets three, and the
  // root's closing tag and tail get one.
  xml_indent(*a, "\t", 1);
  EXPECT_EQ(tostring(*a), "<a>\n\t\t<b />\n\t\t<c>\n\t\t\t<d />\n\t\t</c>\n\t</a>\n\t");
}

// White space is stored in two places: an element's text stands before its first child, its tail
// after its own closing tag. Each is replaced only when blank.
TEST(XmlIndent, KeepsTextAndTailsThatHoldMoreThanWhiteSpace) {
  auto a = parse_xml("<a>head<b>keep me</b> after b <c>  </c><e> <f/>x</e></a>");
  xml_indent(*a, "  ");
  EXPECT_EQ(a->text, opt("head"));
  EXPECT_EQ(a->children[0]->text, opt("keep me"));  // leaf texts are never touched
  EXPECT_EQ(a->children[0]->tail, opt(" after b "));
  EXPECT_EQ(a->children[1]->text, opt("  "));      // blank, but a leaf: left alone
  EXPECT_EQ(a->children[1]->tail, opt("\n  "));    // blank tail set as usual
  EXPECT_EQ(a->children[2]->text, opt("\n    "));  // blank text of an element with children
  // The kept "x" means that the closing tag of e does not move to a line of its own.
  EXPECT_EQ(a->children[2]->children[0]->tail, opt("x"));
  EXPECT_EQ(a->children[2]->tail, opt("\n"));  // last child: back to the parent's level
  EXPECT_EQ(a->tail, opt("\n"));
}

TEST(XmlIndent, IsIdempotent) {
  std::vector<ElementPtr> trees = {
      worked_example(),
      parse_xml("<a>head<b>keep me</b> after b <c>  </c><e> <f/>x</e></a>"),
      parse_xml("<r>\n      <p><q/>\n</p>\t<p>t</p>  </r>"),
  };
  for (const auto& t : trees) {
    xml_indent(*t, "  ");
    // The copy is taken between the two passes, since the second pass works on the same tree.
    auto once = deep_copy(*t);
    xml_indent(*t, "  ");
    EXPECT_TRUE(same_tree(*once, *t)) << tostring(*once) << "\n---\n" << tostring(*t);
  }
}

TEST(XmlIndent, LeavesAChildlessRootAlone) {
  auto bare = make_element("a");
  xml_indent(*bare, "  ");
  EXPECT_EQ(bare->text, std::nullopt);
  EXPECT_EQ(bare->tail, std::nullopt);

  auto blank = parse_xml("<a> </a>");
  // The tail is set by hand to show that even a blank one stays when the root has no children; a
  // root with children gets "\n" there.
  blank->tail = " ";
  xml_indent(*blank, "  ");
  EXPECT_EQ(blank->text, opt(" "));
  EXPECT_EQ(blank->tail, opt(" "));
}

// Five elements in all. One partition is nested in another, which separates searches among direct
// children (two hits) from searches at any depth (three).
const char* kDoc =
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<fw>\n"
    "  <partition name=\"boot\"><partition>inner</partition></partition>\n"
    "  <other/>\n"
    "  <partition name=\"app\">text &amp; more</partition>\n"
    "</fw>\n";

TEST(Treeread, OpensTheSameTreeFromAFileAndFromText) {
  TempDir dir;
  auto path = (dir / "fw.xml").string();
  testkit::write_text(path, kDoc);
  // open_xml takes either a path or the XML itself through the same parameter.
  Treeread from_file, from_text;
  from_file.open_xml(path);
  from_text.open_xml(kDoc);
  // Asserted, because both roots are dereferenced next.
  ASSERT_TRUE(from_file.xml_root && from_text.xml_root);
  EXPECT_TRUE(same_tree(*from_file.xml_root, *from_text.xml_root));
  EXPECT_EQ(from_file.xml_root->tag, "fw");
}

TEST(Treeread, AMissingFileIsReadAsTextAndFails) {
  TempDir dir;
  Treeread reader;
  // Neither a missing path nor a folder counts as a file to read. The path string is parsed as
  // XML, so the error is a ParseError, not an IOError.
  for (std::string handle : {(dir / "missing.xml").string(), dir.path().string()}) {
    try {
      reader.open_xml(handle);
      ADD_FAILURE() << handle;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), "ParseError") << e.what();
    }
  }
  EXPECT_EQ(reader.xml_root, nullptr);
}

TEST(Treeread, EnumerateSubrootGivesDirectChildrenInOrder) {
  Treeread reader;
  reader.open_xml(kDoc);
  auto parts = reader.enumerate_subroot("partition");
  ASSERT_EQ(parts.size(), 2u);  // the nested partition is a grandchild
  EXPECT_EQ(parts[0]->get("name"), opt("boot"));
  EXPECT_EQ(parts[1]->get("name"), opt("app"));
  EXPECT_EQ(parts[1]->text, opt("text & more"));

  EXPECT_TRUE(reader.enumerate_subroot("absent").empty());
  // A path expression is accepted as well as a tag, and .// reaches every depth.
  EXPECT_EQ(reader.enumerate_subroot(".//partition").size(), 3u);
  // The second argument replaces the document's root as the place to search from.
  auto inner = reader.enumerate_subroot("partition", parts[0]);
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0]->text, opt("inner"));
}

TEST(Treeread, EnumerateAllSubrootOfAChildlessRootIsTheRoot) {
  Treeread reader;
  reader.open_xml("<only attr='1'/>");
  auto all = reader.enumerate_all_subroot();
  ASSERT_EQ(all.size(), 1u);
  // Compares pointers: the list holds the root itself, not a copy.
  EXPECT_EQ(all[0], reader.xml_root);

  reader.open_xml(kDoc);
  std::vector<std::string> tags;
  for (const auto& e : reader.enumerate_all_subroot()) tags.push_back(e->tag);
  // The root comes first and each element stands before its descendants, so the nested partition
  // precedes other.
  EXPECT_EQ(tags, (std::vector<std::string>{"fw", "partition", "partition", "other", "partition"}));
}

TEST(Treeread, AFailedOpenKeepsThePreviousDocument) {
  Treeread reader;
  reader.open_xml("<first/>");
  auto before = reader.xml_root;
  // Three ways to fail: mismatched tags, empty text, and a document that uses an entity it
  // declares itself.
  for (const char* bad : {"<a><b></a>", "", "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>"}) {
    EXPECT_THROW(reader.open_xml(bad), Error) << bad;
    // Pointer equality shows that the earlier tree is still in place, not an equal one built
    // again.
    EXPECT_EQ(reader.xml_root, before);
  }
  reader.open_xml("<second/>");
  EXPECT_EQ(reader.xml_root->tag, "second");
}

TEST(Treeread, EnumeratingWithoutAnyRootFails) {
  Treeread reader;
  EXPECT_THROW(reader.enumerate_subroot("x"), Error);
  EXPECT_THROW(reader.enumerate_all_subroot(), Error);
  // An explicit root needs no opened document.
  EXPECT_EQ(reader.enumerate_all_subroot(worked_example()).size(), 4u);
}

TEST(Treeread, ListedElementsOutliveTheNextDocument) {
  Treeread reader;
  reader.open_xml(kDoc);
  auto parts = reader.enumerate_subroot("partition");
  reader.open_xml("<other/>");
  // The list shares ownership of its elements, so they stay valid after the reader moves on to
  // another document.
  EXPECT_EQ(parts[1]->text, opt("text & more"));
}

// Runs the self-test program with `arg` (none when empty).
std::string run(const std::string& arg, int* status) {
  std::vector<std::string> args;
  // An empty arg means that no argument is passed, not an empty one.
  if (!arg.empty()) args.push_back(arg);
  const testkit::RunResult r =
      testkit::run_program(std::string(VRDL_BIN_DIR) + "/treeread_selftest", args, {}, 300, true);
  *status = r.status;
  return r.out;
}

TEST(TreereadSelftest, ChecksItsArgumentAndListsTestElements) {
  TempDir dir;
  // Starts at a value no check expects, so a status left unset would be noticed.
  int status = -1;
  EXPECT_EQ(run("", &status), "DIN NO input XML file.\n");
  // The program reports a missing argument or file in its output only; the status is 0 either way.
  EXPECT_EQ(status, 0);
  auto missing = (dir / "none.xml").string();
  EXPECT_EQ(run(missing, &status), "XML file " + missing + " NOT exist!\n");
  EXPECT_EQ(status, 0);
  auto path = (dir / "t.xml").string();
  testkit::write_text(path, "<r><test/><x><test/></x><test/></r>");
  auto out = run(path, &status);
  EXPECT_EQ(status, 0);
  // The address after 0x changes from run to run, so only the text before it is compared.
  EXPECT_EQ(out.rfind("[<Element 'test' at 0x", 0), 0u) << out;
  size_t listed = 0;
  for (auto at = out.find("<Element 'test'"); at != std::string::npos;
       at = out.find("<Element 'test'", at + 1)) {
    ++listed;
  }
  EXPECT_EQ(listed, 2u) << out;  // the nested one is not a direct child
}

}  // namespace
}  // namespace vrdl

/*
 * Feeds literal documents to parse_xml and compares the tree it returns, or the Error it throws,
 * with values written out by hand. The accepting tests look mostly at texts, tails and attribute
 * values, where markup, references and line ends meet. The refusing tests catch Error and compare
 * the start of its message, and fail when nothing is thrown. One test sends a tree through
 * tostring and back, with same_tree as the judge.
 */
#include "treeread/parse.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "tree_equal.h"

namespace vrdl {
namespace {

using testing_tree::same_tree;
using opt = std::optional<std::string>;

TEST(ParseXml, KeepsTheTextTailModel) {
  auto a = parse_xml("<a>t<b k='v'>x</b>tb<c/>  \n<d></d></a>\n");
  ASSERT_EQ(a->size(), 3u);
  auto& b = *a->children[0];
  auto& c = *a->children[1];
  auto& d = *a->children[2];
  EXPECT_EQ(a->text, opt("t"));
  EXPECT_EQ(a->tail, std::nullopt);  // what follows the root is not part of the tree
  EXPECT_EQ(b.attrib, (decltype(b.attrib){{"k", "v"}}));
  EXPECT_EQ(b.text, opt("x"));
  EXPECT_EQ(b.tail, opt("tb"));
  EXPECT_EQ(c.text, std::nullopt);
  EXPECT_EQ(c.tail, opt("  \n"));  // white space only, kept exactly
  EXPECT_EQ(d.text, std::nullopt);
  EXPECT_EQ(d.tail, std::nullopt);
}

TEST(ParseXml, JoinsCharacterDataAcrossDroppedMarkup) {
  auto a = parse_xml("<?xml version='1.0'?>\n<!--head--><a>x<!--c-->y<![CDATA[<&amp;>]]><b/>z<?pi q?>w</a>");
  EXPECT_EQ(a->text, opt("xy<&amp;>"));  // CDATA content is literal
  ASSERT_EQ(a->size(), 1u);
  EXPECT_EQ(a->children[0]->tail, opt("zw"));
  // An empty CDATA section adds no characters, so the text stays absent instead of becoming an
  // empty string.
  EXPECT_EQ(parse_xml("<a><![CDATA[]]></a>")->text, std::nullopt);
}

TEST(ParseXml, NormalisesLineEndsAndExpandsOnlyPredefinedReferences) {
  // The line feed written as a reference survives in the value, while the literal line feed and
  // tab each turn into a blank.
  auto a = parse_xml("<a v='&lt;&#65;&#x42;&quot;&apos;&#10;x\ny\tz'>&amp;&gt;&#x20AC;\r\n</a>");
  EXPECT_EQ(a->text, opt("&>\xE2\x82\xAC\n"));
  EXPECT_EQ(a->get("v"), opt("<AB\"'\nx y z"));  // literal white space in a value reads as blanks
}

TEST(ParseXml, WriterOutputReadsBackToTheSameTree) {
  // The value holds a line feed, a tab and a carriage return. The writer must put them out as
  // references again: written raw, they would be read back as blanks and the trees would differ.
  auto a = parse_xml("<a v='1 &#10;&#9;&#13;&quot;&amp;'>  <b>&lt;x&gt;</b>\n<c w=\"'\"/>tail</a>");
  auto again = parse_xml(tostring(*a));
  EXPECT_TRUE(same_tree(*a, *again)) << tostring(*a);
}

TEST(ParseXml, RejectsMalformedDocumentsWithTheirPlace) {
  struct Case {
    std::string xml;
    std::string why;  // start of the message
  };
  const Case cases[] = {
      {"", "no element found"},
      {"   \n", "no element found"},
      {"<a>", ""},
      {"<a>\n</b>", ""},
      {"<a/><b/>", "junk after document element: line 1, column 4"},
      {"<a/>junk", "junk outside the document element"},
      {"junk<a/>", "junk outside the document element"},
      {"<a x='1' x='2'/>", "duplicate attribute"},
      {"<a>&nbsp;</a>", "undefined entity &nbsp;"},
      {"<a>&#0;</a>", "reference to invalid character number"},
      {"<a>&#xD800;</a>", "reference to invalid character number"},
      {"<a>a & b</a>", "not well-formed"},
      {"<a>&#x;</a>", "not well-formed"},
      {"<a v='<'/>", "not well-formed"},
      {"<a>]]></a>", "not well-formed"},
      {std::string("<a>x\0y</a>", 10), "not well-formed (invalid token): line 1, column 4"},
  };
  for (const auto& c : cases) {
    try {
      parse_xml(c.xml);
      ADD_FAILURE() << "accepted: " << c.xml;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), "ParseError");
      std::string msg = e.what();
      // With start 0, rfind can match only at the beginning, so this is a prefix test.
      EXPECT_EQ(msg.rfind(c.why, 0), 0u) << c.xml << " -> " << msg;
      EXPECT_NE(msg.find(": line "), std::string::npos) << msg;
    }
  }
}

TEST(ParseXml, ReportsTheLineAndColumn) {
  try {
    parse_xml("<a>\n  <b/>\n  <b/>\n</a>\n<c/>");
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "junk after document element: line 5, column 0");
  }
}

// A document type declaration could declare entities (and expand them without
// bound); no DTD is read at all.
TEST(ParseXml, RefusesDocumentTypeDeclarations) {
  // Entity used, entity unused, external and bare: the declaration itself is refused, whether or
  // not anything would be expanded.
  for (const char* xml : {
           "<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>",
           "<!DOCTYPE a [<!ENTITY e \"boom\">]><a>text</a>",
           "<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>",
           "<!DOCTYPE a><a/>",
       }) {
    try {
      parse_xml(xml);
      ADD_FAILURE() << "accepted: " << xml;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), "ParseError");
      EXPECT_EQ(std::string(e.what()).rfind("document type declaration not allowed", 0), 0u) << e.what();
    }
  }
}

TEST(ParseXml, LimitsNestingDepth) {
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<e>";
    for (int i = 0; i < depth; ++i) s += "</e>";
    return s;
  };
  // Exactly kMaxXmlDepth levels must still pass; the limit is the last accepted depth.
  EXPECT_NO_THROW(parse_xml(nested(kMaxXmlDepth)));
  try {
    parse_xml(nested(100000));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), "ParseError");
    EXPECT_EQ(std::string(e.what()).rfind("elements nested deeper than 1000 levels", 0), 0u) << e.what();
  }
}

TEST(ParseXml, ReadsUtf16WithByteOrderMark) {
  std::string le = "\xFF\xFE";
  // A Latin-1 byte equals its code point, so the byte followed by zero is its little-endian unit:
  // E9 00 is U+00E9, which is C3 A9 in UTF-8.
  for (char c : std::string("<a>h\xE9</a>")) {  // Latin-1 é as one UTF-16 unit
    le += c;
    le += '\0';
  }
  EXPECT_EQ(parse_xml(le)->text, opt("h\xC3\xA9"));
}

}  // namespace
}  // namespace vrdl

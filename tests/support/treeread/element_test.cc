/*
 * Builds small element trees in memory and checks how they are written as text, searched by path
 * and walked. The path and walk tests share the tree from fixture(), whose nested "p" elements
 * tell direct children from deeper ones. Results pass through tags_of, which turns elements into
 * short strings, so order and content are compared together.
 */
#include "treeread/element.h"

#include <gtest/gtest.h>

#include "core/error.h"

namespace vrdl {
namespace {

// Text is appended after "=" only when it is set, so an element without text shows as "x" while
// one with empty text would show as "x=".
std::vector<std::string> tags_of(const std::vector<ElementPtr>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e->tag + (e->text ? "=" + *e->text : ""));
  return out;
}

// r
// ├─ p=1 ── q=1a ── p=deep
// ├─ x ──── p=2
// └─ p=3
ElementPtr fixture() {
  auto r = make_element("r");
  auto p1 = sub_element(*r, "p");
  p1->text = "1";
  auto q = sub_element(*p1, "q");
  q->text = "1a";
  // This "p" lies inside another "p", so a search by direct children misses it and a search of
  // descendants finds it.
  sub_element(*q, "p")->text = "deep";
  auto x = sub_element(*r, "x");
  sub_element(*x, "p")->text = "2";
  sub_element(*r, "p")->text = "3";
  return r;
}

TEST(ElementWriter, WritesTheElementTreeForm) {
  struct Case {
    const char* name;
    ElementPtr elem;
    std::string want;
  };
  std::vector<Case> cases;
  cases.push_back({"childless without text", make_element("b"), "<b />"});
  {
    auto e = make_element("b");
    e->text = "";
    cases.push_back({"empty text is no text", e, "<b />"});
  }
  {
    auto e = make_element("b");
    e->text = "x";
    // The tail is the text after the end tag, and tostring writes it even for the element it is
    // called on.
    e->tail = "\n  ";
    cases.push_back({"text and own tail", e, "<b>x</b>\n  "});
  }
  {
    auto e = make_element("a");
    e->set("z", "1");
    e->set("b", "2");
    e->set("z", "3");  // replaced in place, order kept
    cases.push_back({"attribute order", e, R"(<a z="3" b="2" />)"});
  }
  {
    auto e = make_element("a");
    // In an attribute, newline, tab and carriage return become character references, because an
    // XML parser would otherwise turn them into spaces. The apostrophe stays, as values are put in
    // double quotes.
    e->set("v", "<&>\"'\n\t\r");
    // In text, quotes need no escape, so only the angle brackets and the ampersand change.
    e->text = "<&>\"'";
    cases.push_back({"escaping", e, R"(<a v="&lt;&amp;&gt;&quot;'&#10;&#09;&#13;">&lt;&amp;&gt;"'</a>)"});
  }
  {
    auto e = make_element("a");
    // The tail of "b" lands between "b" and "c", not inside either.
    sub_element(*e, "b")->tail = "t";
    sub_element(*e, "c");
    cases.push_back({"children without text", e, "<a><b />t<c /></a>"});
  }
  for (const auto& c : cases) EXPECT_EQ(tostring(*c.elem), c.want) << c.name;

  EXPECT_EQ(tostring(*make_element("a"), true), "<?xml version='1.0' encoding='UTF-8'?>\n<a />");
}

TEST(ElementAttributes, GetGivesNoneForAMissingKey) {
  auto e = make_element("a");
  // A present but empty value must stay distinct from a missing key, hence the optional result.
  e->set("k", "");
  EXPECT_EQ(e->get("k"), std::optional<std::string>(""));
  EXPECT_EQ(e->get("missing"), std::nullopt);
}

TEST(ElementPaths, SelectInDocumentOrder) {
  auto r = fixture();
  struct Case {
    const char* path;
    std::vector<std::string> want;
  };
  // "p//p" leaves out the elements it starts from: "p=1" contributes only "p=deep", and "p=3" has
  // nothing below it. An empty path selects nothing, while "." selects the root itself.
  const Case cases[] = {
      {"p", {"p=1", "p=3"}},  // direct children only
      {"x/p", {"p=2"}},
      {"p/q/p", {"p=deep"}},
      {".//p", {"p=1", "p=deep", "p=2", "p=3"}},
      {"p//p", {"p=deep"}},
      {"*", {"p=1", "x", "p=3"}},
      {"x/", {"p=2"}},
      {".", {"r"}},
      {"x//", {"p=2"}},  // a trailing "/" means "/*"
      {"./x", {"x"}},
      {"nothing", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(tags_of(findall(r, c.path)), c.want) << c.path;
}

TEST(ElementPaths, RejectUnsupportedSyntax) {
  auto r = fixture();
  // Unsupported syntax has to throw: an empty result would look like a valid path without matches.
  for (const char* path : {"/p", "p[1]", "..", "p/..", "@k", "p///q", "p[@k='v']", "a b"}) {
    try {
      findall(r, path);
      ADD_FAILURE() << path << " was accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), "SyntaxError") << path;
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

TEST(ElementIter, IsDepthFirstWithTheElementFirst) {
  // A subtree is finished before the next sibling starts, so "q=1a" and "p=deep" come before "x".
  EXPECT_EQ(tags_of(iter(fixture())),
            (std::vector<std::string>{"r", "p=1", "q=1a", "p=deep", "x", "p=2", "p=3"}));
  EXPECT_TRUE(iter(nullptr).empty());
}

}  // namespace
}  // namespace vrdl

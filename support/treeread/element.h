// The element tree that XML documents are read into and written from. It
// keeps the text/tail model of an element-tree library: an element's `text`
// is the character data between its start tag and its first child (or its end
// tag), its `tail` the character data after its end tag up to the next
// sibling's start tag or the parent's end tag. A missing text or tail
// (std::nullopt) and an empty one are different values; the writer omits both.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrdl {

struct Element;
// Elements are shared: a list returned by a search keeps its elements alive
// after the tree they came from is dropped or replaced.
using ElementPtr = std::shared_ptr<Element>;

struct Element {
  explicit Element(std::string tag_name) : tag(std::move(tag_name)) {}

  std::string tag;
  // Attributes in document (or insertion) order; keys are unique.
  std::vector<std::pair<std::string, std::string>> attrib;
  std::optional<std::string> text;
  std::optional<std::string> tail;
  std::vector<ElementPtr> children;

  // The value of attribute `key`, or nullopt when the element has none.
  std::optional<std::string> get(std::string_view key) const;
  // Replaces the value of `key` in place, or appends the attribute.
  void set(std::string key, std::string value);
  size_t size() const { return children.size(); }
};

ElementPtr make_element(std::string tag);
// Makes an element with `tag`, appends it as the last child of `parent` and
// returns it.
ElementPtr sub_element(Element& parent, std::string tag);

// The elements that the path expression `path` selects below `elem`, in
// document order. Supported steps, separated by "/": a tag name (the direct
// children with that tag), "*" (all direct children), "." (the element
// itself) and "//" (all descendants, at any depth, that match the next step:
// ".//tag", "a//b", ".//*"). A path ending in "/" means "/*"; an empty path
// selects nothing. Throws Error (kind "SyntaxError") for an absolute path
// ("/a") and for any other syntax (predicates, "..", attributes).
std::vector<ElementPtr> findall(const ElementPtr& elem, std::string_view path);

// `elem` and all its descendants, depth first in document order, `elem`
// first.
std::vector<ElementPtr> iter(const ElementPtr& elem);

// Serialises `elem`, its subtree and its own tail as UTF-8 text: start tag
// with attributes, text, children, end tag, tail; an element with neither
// text nor children is written as an empty-element tag "<tag />". Character
// data has &, < and > escaped; attribute values also ", and line ends and
// tabs as character references so that they survive a re-read. With
// `xml_declaration` the text starts with the line
// "<?xml version='1.0' encoding='UTF-8'?>".
std::string tostring(const Element& elem, bool xml_declaration = false);

}  // namespace vrdl

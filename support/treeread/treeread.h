// The XML reader of the system: opens a document from a file path or from
// XML text and lists its elements; and xml_indent, which lays out a tree for
// writing with one element per line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "treeread/element.h"
#include "treeread/parse.h"

namespace vrdl {

class Treeread {
 public:
  Treeread() = default;

  // Parses `xml_handle` and makes its root element xml_root: the file it
  // names when it is the path of an existing regular file, else the handle
  // itself as XML text (so a path to a missing file fails as malformed XML).
  // On failure throws the parser's Error (kind "ParseError", or "IOError"
  // for an unreadable file) and leaves xml_root as it was.
  void open_xml(const std::string& xml_handle);

  // The elements that the path `key` selects below `root` (see findall; a
  // plain tag gives the direct children with that tag), in document order.
  // A null `root` means xml_root; throws Error when both are null.
  std::vector<ElementPtr> enumerate_subroot(std::string_view key, ElementPtr root = nullptr) const;

  // `root` and all its descendants, depth first in document order, `root`
  // first. A null `root` means xml_root; throws Error when both are null.
  std::vector<ElementPtr> enumerate_all_subroot(ElementPtr root = nullptr) const;

  // The root of the document last opened; null until the first successful
  // open_xml.
  ElementPtr xml_root;

 private:
  const ElementPtr& root_or_document(const ElementPtr& root) const;
};

// Indents the tree below `elem` in place, one `indent_str` per level of
// depth; `level` is the depth of `elem` (0 for the root). Only texts and
// tails that are missing or hold nothing but white space are set, so text
// content is never changed and a second call changes nothing.
void xml_indent(Element& elem, const std::string& indent_str, int level = 0);

}  // namespace vrdl

// Structural comparison of element trees for the tests: tags, attributes in
// order, texts and tails (none differs from empty), children.
#pragma once

#include "treeread/element.h"

namespace vrdl::testing_tree {

inline bool same_tree(const Element& a, const Element& b) {
  if (a.tag != b.tag || a.attrib != b.attrib || a.text != b.text || a.tail != b.tail ||
      a.children.size() != b.children.size()) {
    return false;
  }
  for (size_t i = 0; i < a.children.size(); ++i) {
    if (!same_tree(*a.children[i], *b.children[i])) return false;
  }
  return true;
}

}  // namespace vrdl::testing_tree

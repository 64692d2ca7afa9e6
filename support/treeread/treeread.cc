#include "treeread/treeread.h"

#include <filesystem>
#include <system_error>

#include "core/error.h"

namespace vrdl {

void Treeread::open_xml(const std::string& xml_handle) {
  // A NUL byte cannot be part of a path: such a handle is text, never a file
  // named by its first part.
  std::error_code ec;
  const bool is_file =
      xml_handle.find('\0') == std::string::npos && std::filesystem::is_regular_file(xml_handle, ec);
  // Parse first, then replace: a failure leaves the previous document.
  xml_root = is_file ? parse_xml_file(xml_handle) : parse_xml(xml_handle);
}

const ElementPtr& Treeread::root_or_document(const ElementPtr& root) const {
  if (root) return root;
  if (!xml_root) throw Error("no XML document opened and no root element given", "ValueError");
  return xml_root;
}

std::vector<ElementPtr> Treeread::enumerate_subroot(std::string_view key, ElementPtr root) const {
  return findall(root_or_document(root), key);
}

std::vector<ElementPtr> Treeread::enumerate_all_subroot(ElementPtr root) const {
  return iter(root_or_document(root));
}

namespace {

bool is_blank(const std::optional<std::string>& s) {
  return !s || s->find_first_not_of(" \t\n\r\f\v") == std::string::npos;
}

}  // namespace

void xml_indent(Element& elem, const std::string& indent_str, int level) {
  std::string i = "\n";
  for (int n = 0; n < level; ++n) i += indent_str;
  if (!elem.children.empty()) {
    if (is_blank(elem.text)) elem.text = i + indent_str;
    if (is_blank(elem.tail)) elem.tail = i;
    for (const auto& child : elem.children) xml_indent(*child, indent_str, level + 1);
    // The last child's tail precedes the parent's end tag, which belongs at
    // the parent's own indentation.
    Element& last = *elem.children.back();
    if (is_blank(last.tail)) last.tail = i;
  } else if (level != 0 && is_blank(elem.tail)) {
    elem.tail = i;
  }
}

}  // namespace vrdl

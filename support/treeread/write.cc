// Serialisation of element trees, in the form an element-tree library writes.
#include <string>

#include "treeread/element.h"

namespace vrdl {
namespace {

void escape_cdata(std::string_view s, std::string& out) {
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
}

// A reader normalises literal line ends and tabs in attribute values to
// blanks, so they are written as character references to keep their value.
void escape_attrib(std::string_view s, std::string& out) {
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\t':
        out += "&#09;";
        break;
      default:
        out += c;
    }
  }
}

void write_element(const Element& e, std::string& out) {
  out += '<';
  out += e.tag;
  for (const auto& [k, v] : e.attrib) {
    out += ' ';
    out += k;
    out += "=\"";
    escape_attrib(v, out);
    out += '"';
  }
  const bool has_text = e.text && !e.text->empty();
  if (has_text || !e.children.empty()) {
    out += '>';
    if (has_text) escape_cdata(*e.text, out);
    for (const auto& child : e.children) write_element(*child, out);
    out += "</";
    out += e.tag;
    out += '>';
  } else {
    out += " />";
  }
  if (e.tail) escape_cdata(*e.tail, out);
}

}  // namespace

std::string tostring(const Element& elem, bool xml_declaration) {
  std::string out;
  if (xml_declaration) out += "<?xml version='1.0' encoding='UTF-8'?>\n";
  write_element(elem, out);
  return out;
}

}  // namespace vrdl

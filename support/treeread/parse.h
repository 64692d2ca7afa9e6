// Reading XML documents into element trees.
#pragma once

#include <string>
#include <string_view>

#include "treeread/element.h"

namespace vrdl {

// Parses an XML document held in `data` (UTF-8, or any encoding its byte
// order mark or declaration names) and returns its root element. Character
// data keeps its white space exactly (line ends normalised to "\n" as XML
// requires); comments and processing instructions are dropped, and the
// character data around them joins up. Only the five predefined entities and
// character references are expanded.
//
// Throws Error of kind "ParseError", whose text is the reason followed by
// ": line L, column C" (line from 1, column from 0), when the document is not
// well-formed, has no or more than one root element, nests deeper than
// kMaxXmlDepth, or has a document type declaration: DTDs are refused so that
// no entity a document declares is ever expanded.
ElementPtr parse_xml(std::string_view data);

// Reads the file at `path` and parses it as parse_xml does. A file that
// cannot be read throws Error of kind "IOError" naming the path.
ElementPtr parse_xml_file(const std::string& path);

// Documents nest far less deeply than this; the limit keeps the recursive
// tree operations well inside the stack on hostile input.
inline constexpr int kMaxXmlDepth = 1000;

}  // namespace vrdl

/*
 * Stores attributes, builds elements and runs path searches over the tree. findall splits its path
 * into tokens, then carries a list of current elements from step to step, replacing it with the
 * matching children or descendants; iter supplies the descendants for "//". Syntax that is not
 * supported ends in bad_path, which throws, either while the path is split or while it is walked.
 */
#include "treeread/element.h"

#include <fmt/format.h>

#include "core/error.h"

namespace vrdl {

std::optional<std::string> Element::get(std::string_view key) const {
  for (const auto& [k, v] : attrib) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// The scan before the append is what keeps keys unique; code that appends to attrib directly has
// to check for itself.
void Element::set(std::string key, std::string value) {
  for (auto& [k, v] : attrib) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  attrib.emplace_back(std::move(key), std::move(value));
}

ElementPtr make_element(std::string tag) { return std::make_shared<Element>(std::move(tag)); }

// The parent and the caller share the child, so changes made through the returned pointer show in
// the tree.
ElementPtr sub_element(Element& parent, std::string tag) {
  auto child = make_element(std::move(tag));
  parent.children.push_back(child);
  return child;
}

namespace {

// Recurses once per tree level, so stack use grows with depth. Children are followed unchecked and
// must not be null.
void collect(const ElementPtr& elem, std::vector<ElementPtr>& out) {
  out.push_back(elem);
  for (const auto& child : elem->children) collect(child, out);
}

// One token of a path: an operator ("/", "//", ".", "*") or a tag name.
struct Token {
  enum Kind { kSlash, kDescendant, kSelf, kStar, kTag } kind;
  std::string tag;
};

[[noreturn]] void bad_path(std::string_view path, std::string_view why) {
  throw Error(fmt::format("{} in path '{}'", why, path), "SyntaxError");
}

// Characters that end a tag. '.', '*' and ':' are left out, so a tag already begun runs through
// them: "n:a" is one tag, while a leading ':' is refused by tokenize.
bool is_special(char c) {
  return c == '/' || c == '[' || c == ']' || c == '(' || c == ')' || c == '@' || c == '!' || c == '=' ||
         c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Splits a path the way an element-tree path is read: "//", "/", ".", "*"
// are operators where they start a token; any other run of characters up to
// the next separator is a tag (so "a.b" is a tag).
std::vector<Token> tokenize(std::string_view path) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < path.size()) {
    char c = path[i];
    if (c == '/') {
      if (i + 1 < path.size() && path[i + 1] == '/') {
        tokens.push_back({Token::kDescendant, {}});
        i += 2;
      } else {
        tokens.push_back({Token::kSlash, {}});
        ++i;
      }
    } else if (c == '.') {
      if (i + 1 < path.size() && path[i + 1] == '.') bad_path(path, "unsupported step '..'");
      tokens.push_back({Token::kSelf, {}});
      ++i;
    } else if (c == '*') {
      tokens.push_back({Token::kStar, {}});
      ++i;
    } else if (c == ':' || is_special(c)) {
      bad_path(path, fmt::format("unsupported syntax '{}'", c));
    } else {
      size_t end = i;
      while (end < path.size() && !is_special(path[end])) ++end;
      tokens.push_back({Token::kTag, std::string(path.substr(i, end - i))});
      i = end;
    }
  }
  return tokens;
}

bool matches(const Element& e, const Token& step) { return step.kind == Token::kStar || e.tag == step.tag; }

}  // namespace

std::vector<ElementPtr> iter(const ElementPtr& elem) {
  std::vector<ElementPtr> out;
  if (elem) collect(elem, out);
  return out;
}

std::vector<ElementPtr> findall(const ElementPtr& elem, std::string_view path) {
  if (!elem || path.empty()) return {};
  if (path.front() == '/') bad_path(path, "cannot use absolute path on element");
  // The star below goes onto a copy, so error messages still quote the path as the caller gave it.
  std::string full(path);
  if (full.back() == '/') full += '*';  // "a/" means every child of each a
  const auto tokens = tokenize(full);

  // The search starts at elem itself, so a first step "a" looks among its children and never tests
  // elem.
  std::vector<ElementPtr> result{elem};
  size_t i = 0;
  while (i < tokens.size()) {
    // For "a//b" the tokens are tag a, descendant, tag b: the first pass gathers the children
    // named a, the second takes the last two tokens together and gathers each b at any depth below
    // them.
    const Token& tok = tokens[i++];
    std::vector<ElementPtr> next;
    switch (tok.kind) {
      case Token::kSelf:
        next = std::move(result);
        break;
      case Token::kTag:
      case Token::kStar:
        for (const auto& e : result) {
          for (const auto& child : e->children) {
            if (matches(*child, tok)) next.push_back(child);
          }
        }
        break;
      case Token::kDescendant: {
        if (i >= tokens.size() || (tokens[i].kind != Token::kTag && tokens[i].kind != Token::kStar)) {
          bad_path(path, "'//' must be followed by a tag or '*'");
        }
        const Token& step = tokens[i++];
        for (const auto& e : result) {
          auto all = iter(e);
          for (size_t k = 1; k < all.size(); ++k) {  // all[0] is e itself
            if (matches(*all[k], step)) next.push_back(all[k]);
          }
        }
        break;
      }
      case Token::kSlash:
        bad_path(path, "empty step");
    }
    result = std::move(next);
    // A single slash merely separates steps and is consumed here; "//" is left for the next pass,
    // because it is part of a step.
    if (i < tokens.size() && tokens[i].kind == Token::kSlash) {
      ++i;
      if (i >= tokens.size()) bad_path(path, "empty step");
    }
  }
  return result;
}

}  // namespace vrdl

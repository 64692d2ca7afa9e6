// A translated command list as text: each line's tokens, a buffer written
// as "<N>" for its N bytes, so that tests compare whole lists at a glance.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "flashtalk/vrdl_update.h"

namespace vrdl::upgradetest {

using Words = std::vector<std::string>;

inline std::vector<Words> words_of(const VrdlCmdList& list) {
  std::vector<Words> out;
  for (const auto& line : list) {
    Words w;
    for (const auto& token : line) {
      if (const auto* s = std::get_if<std::string>(&token))
        w.push_back(*s);
      else
        w.push_back("<" + std::to_string(std::get<Bytes>(token).size()) + ">");
    }
    out.push_back(w);
  }
  return out;
}

}  // namespace vrdl::upgradetest

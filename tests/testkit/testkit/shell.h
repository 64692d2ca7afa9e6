// Shell command lines for tests that run a program through the shell.
#pragma once

#include <string>

namespace vrdl::testkit {

// `word` as one word of a shell command line: in single quotes, a single
// quote inside it written as '\''. A path converts to it as it is.
std::string quote(const std::string& word);

}  // namespace vrdl::testkit

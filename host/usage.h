// The vrdl host's command line when it cannot be used: one line that names
// the fault and where help is, on standard error, and the exit status of a
// usage error (sysexits.h EX_USAGE).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace vrdl {

inline constexpr int kUsageExit = 64;

// A command line that parsed but says something the host cannot take (a
// number out of its range). what() names the option and the fault.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole number `text` given for `option` (decimal, 0x hexadecimal, or
// octal with a leading 0, as C reads them), from `min` to `max`. Throws
// UsageError: "--cycles: 'x' is not a whole number", "--cycles must be at
// least 1", "--cycles must be at most 2147483647" (the limits in
// hexadecimal with `hex_limits`).
long long parse_whole_number(const std::string& option, const std::string& text, long long min, long long max,
                             bool hex_limits = false);

// The one of `names` that `word` most likely meant: within two edits (a
// swap of neighbours is one) and closer than half its length; none when no
// name or more than one is that close.
std::string closest_name(const std::string& word, const std::vector<std::string>& names);

// The fault of the command line `args` (the program's arguments, without
// its name) that made `app` throw `e`, as one line: "vrdl upgrade: unknown
// option '--prot' (see 'vrdl upgrade --help')". An unknown option or
// subcommand or an unexpected argument is named before anything missing.
std::string usage_error_line(const CLI::App& app, const CLI::ParseError& e, const std::vector<std::string>& args);

// The same line for a UsageError found after parsing in the subcommand `cmd`.
std::string usage_error_line(const CLI::App& cmd, const std::string& fault);

}  // namespace vrdl

#include "host/usage.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "core/printable.h"

namespace vrdl {

namespace {

// "vrdl soak link": how the operator names the command `app`.
std::string command_path(const CLI::App& app) {
  std::string path = app.get_name();
  for (const CLI::App* p = app.get_parent(); p != nullptr; p = p->get_parent()) path = p->get_name() + " " + path;
  return path;
}

std::string with_hint(const CLI::App& at, const std::string& fault) {
  const std::string path = command_path(at);
  return fmt::format("{}: {} (see '{} --help')", path, fault, path);
}

// The commands the line reached, from `app` down.
std::vector<const CLI::App*> parsed_chain(const CLI::App& app) {
  std::vector<const CLI::App*> chain{&app};
  for (;;) {
    // Without a filter CLI11 returns the subcommands that were parsed, so the walk ends at the
    // deepest one reached; where several were given side by side, the first is followed.
    const std::vector<CLI::App*> subs = chain.back()->get_subcommands();
    if (subs.empty()) return chain;
    chain.push_back(subs.front());
  }
}

std::vector<std::string> subcommand_names(const CLI::App& app) {
  std::vector<std::string> names;
  // With a filter CLI11 goes through the defined subcommands, parsed or not, so accepting each one
  // gives the full list.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) names.push_back(sub->get_name());
  return names;
}

// Optimal string alignment distance: insertions, deletions, substitutions
// and swaps of neighbours, one edit each.
std::size_t edit_distance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i characters of a and the first j of b; the extra
  // row and column stand for empty prefixes.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Without this step a swap would cost two substitutions: "port" against "prot" gets d[1][1]
      // + 1 = 1 at i = j = 3 instead of 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

bool looks_like_option(const std::string& arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  // A negative number is an argument, not an option.
  return !(std::isdigit(static_cast<unsigned char>(arg[1])) || arg[1] == '.');
}

// The extra argument that comes first on the command line, and the
// command that was left with it.
struct Extra {
  std::string arg;
  const CLI::App* holder = nullptr;
};

std::optional<Extra> first_extra(const std::vector<const CLI::App*>& chain, const std::vector<std::string>& args) {
  std::optional<Extra> first;
  std::size_t first_at = SIZE_MAX;
  for (const CLI::App* app : chain) {
    for (const std::string& arg : app->remaining(false)) {
      // The leftovers carry no position, so it is looked up by text. Repeated texts get the first
      // position, and the strict comparison below then keeps the one found earlier in the chain.
      const auto it = std::find(args.begin(), args.end(), arg);
      const auto at = static_cast<std::size_t>(it - args.begin());
      if (!first || at < first_at) {
        first = Extra{arg, app};
        first_at = at;
      }
    }
  }
  return first;
}

}  // namespace

long long parse_whole_number(const std::string& option, const std::string& text, long long min, long long max,
                             bool hex_limits) {
  const auto limit = [hex_limits](long long v) { return hex_limits ? fmt::format("0x{:X}", v) : std::to_string(v); };
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would pass
  // for an overflow here.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 0);
  // strtoll skips leading blanks by itself, hence the test of the first character. Comparing end
  // with the full size refuses trailing text such as "5x", and a NUL inside the string.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) || end != text.c_str() + text.size())
    throw UsageError(fmt::format("{}: '{}' is not a whole number", option, printable(text)));
  // Beyond what a long long holds is beyond every limit here as well.
  if (errno == ERANGE) value = text[0] == '-' ? LLONG_MIN : LLONG_MAX;
  if (value < min) throw UsageError(fmt::format("{} must be at least {}", option, limit(min)));
  if (value > max) throw UsageError(fmt::format("{} must be at most {}", option, limit(max)));
  return value;
}

std::string closest_name(const std::string& word, const std::vector<std::string>& names) {
  std::string best;
  std::size_t best_distance = SIZE_MAX;
  bool tie = false;
  for (const std::string& name : names) {
    const std::size_t d = edit_distance(word, name);
    if (d < best_distance) {
      best = name;
      best_distance = d;
      tie = false;
    } else if (d == best_distance) {
      tie = true;
    }
  }
  // One edit needs a word of at least three characters, two edits at least five: "lnk" may suggest
  // "link" (2 < 3), "ln" at distance 2 may not. With no names best_distance is still SIZE_MAX and
  // nothing is suggested.
  if (tie || best_distance > 2 || 2 * best_distance >= word.size()) return {};
  return best;
}

std::string usage_error_line(const CLI::App& app, const CLI::ParseError& e, const std::vector<std::string>& args) {
  const std::vector<const CLI::App*> chain = parsed_chain(app);
  if (const std::optional<Extra> extra = first_extra(chain, args)) {
    const std::string shown = printable(extra->arg);
    // Cutting at '=' shows "--prot" for "--prot=x"; without one, find gives npos and substr keeps
    // the whole text.
    if (looks_like_option(extra->arg))
      return with_hint(*extra->holder, fmt::format("unknown option '{}'", printable(extra->arg.substr(0, extra->arg.find('=')))));
    const std::vector<std::string> names = subcommand_names(*extra->holder);
    // A stray word is taken for a misspelt subcommand only where the holder has subcommands and
    // none was reached; otherwise it is just an extra argument.
    if (!names.empty() && extra->holder->get_subcommands().empty()) {
      const std::string guess = closest_name(extra->arg, names);
      return with_hint(*extra->holder, guess.empty() ? fmt::format("unknown subcommand '{}'", shown)
                                                     : fmt::format("unknown subcommand '{}'; did you mean '{}'?",
                                                                   shown, guess));
    }
    return with_hint(*extra->holder, fmt::format("unexpected argument '{}'", shown));
  }
  const CLI::App& at = *chain.back();
  const std::vector<std::string> names = subcommand_names(at);
  if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && !names.empty() && at.get_subcommands().empty()) {
    std::string list;
    // Gives "a", "a or b" or "a, b or c".
    for (std::size_t i = 0; i < names.size(); ++i)
      list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return with_hint(at, "a subcommand is required: " + list);
  }
  // "--port: 1 required TEXT missing": an option given without its value.
  const std::string what = e.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && what.ends_with(" missing") &&
      what.find(": ") != std::string::npos)
    return with_hint(at, printable(what.substr(0, what.find(": "))) + " needs a value");
  return with_hint(at, printable(what));
}

std::string usage_error_line(const CLI::App& cmd, const std::string& fault) { return with_hint(cmd, fault); }

}  // namespace vrdl

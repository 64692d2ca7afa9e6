// PreparseConfig: the download-script text format. Lines are trimmed, blank
// lines and whole-line comments skipped, "key=value" settings lower-cased
// and cut at "=", any other line cut at white space with its case kept.
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/console.h"
#include "core/error.h"
#include "flashtalk/dump_guard.h"
#include "flashtalk/script_text.h"
#include "flashtalk/vrdl_update.h"

namespace vrdl {

namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_white(char c) { return kWhiteSpace.find(c) != std::string_view::npos; }

// The result looks into the memory of `s` and copies nothing, so it must not outlive that text. A
// text of nothing but white space gives an empty view.
std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kWhiteSpace);
  return s.substr(first, last - first + 1);
}

bool is_comment(std::string_view line) {
  return line.starts_with("//") || line.starts_with(";") || line.starts_with("#");
}

std::string read_script_file(const std::string& path) {
  // Binary mode hands over the bytes untouched, so the line-end conversion below works alike on
  // every platform.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) throw Error(fmt::format("cannot open download script {}: {}", path, std::strerror(errno)), "IOError");
  std::string raw;
  char block[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(block, 1, sizeof block, f.get());
    raw.append(block, n);
    // A short block means either the end of the file or a read error; the ferror test after the
    // loop tells them apart.
    if (n < sizeof block) break;
  }
  if (std::ferror(f.get())) throw Error(fmt::format("cannot read download script {}", path), "IOError");
  // Universal line ends, as a text-mode read gives them: CR LF and a lone
  // CR become LF.
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      text += '\n';
      // Skips the LF of a CR LF pair, so "a\r\nb" becomes "a\nb". Without this each such line end
      // would count as two lines and the line numbers in fault messages would be wrong.
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      text += raw[i];
    }
  }
  return text;
}

// Cuts at every "=" and keeps empty pieces and inner white space: "Rate = 5" gives "rate " and "
// 5", and "a=b=" gives "a", "b" and an empty token. Whoever matches the name must therefore trim
// it first.
CmdLine setting_tokens(std::string_view line) {
  std::string lower(line);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  CmdLine tokens;
  std::size_t begin = 0;
  for (;;) {
    const auto eq = lower.find('=', begin);
    tokens.emplace_back(lower.substr(begin, eq == std::string::npos ? std::string::npos : eq - begin));
    if (eq == std::string::npos) break;
    begin = eq + 1;
  }
  return tokens;
}

CmdLine word_tokens(std::string_view line) {
  CmdLine tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_white(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_white(line[i])) ++i;
    // White space at the end of the line leaves an empty word here, which must not become a token.
    if (i > start) tokens.emplace_back(std::string(line.substr(start, i - start)));
  }
  return tokens;
}

// A byte order mark shows as nothing: where one stands in a fault's text
// (before a command name, in a file name), it is named.
std::string with_marks_named(std::string_view text) {
  std::string out;
  for (std::size_t at = 0;;) {
    const auto mark = text.find(kByteOrderMark, at);
    out.append(text.substr(at, mark == std::string_view::npos ? std::string_view::npos : mark - at));
    if (mark == std::string_view::npos) return out;
    out += "<byte order mark>";
    at = mark + kByteOrderMark.size();
  }
}

// Each command line of `script` with its line number.
std::vector<ScriptLine> script_lines(std::string_view script) {
  // Editors on some systems begin a UTF-8 file with a byte order mark; it
  // is no part of the first command, whose name it would hide.
  if (script.starts_with(kByteOrderMark)) script.remove_prefix(kByteOrderMark.size());
  std::vector<ScriptLine> cmd_list;
  std::size_t begin = 0;
  std::size_t number = 0;
  while (begin <= script.size()) {
    ++number;
    const auto end = script.find('\n', begin);
    const std::string_view raw = script.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    const std::string_view line = trimmed(raw);
    if (!line.empty() && !is_comment(line))
      cmd_list.push_back(
          ScriptLine{number, line.find('=') != std::string_view::npos ? setting_tokens(line) : word_tokens(line)});
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return cmd_list;
}

}  // namespace

std::vector<ScriptLine> PreparseConfigLines(const std::optional<std::string>& config_input) {
  std::vector<ScriptLine> cmd_list;
  if (!config_input) {
    console_print("There is NO input string!");
    return cmd_list;
  }
  std::error_code ec;
  // The input may be a path or the script itself. A text with a NUL is never tried as a path,
  // since the system would see just the part before the NUL. The error_code form makes a long
  // script text, which is no valid file name, count as "not a file" instead of throwing.
  const bool from_file = !config_input->empty() && config_input->find('\0') == std::string::npos &&
                         std::filesystem::is_regular_file(*config_input, ec);
  if (!from_file) return script_lines(*config_input);
  return script_lines(read_script_file(*config_input));
}

DownloadScript ReadDownloadScript(const std::string& path) {
  const std::string text = read_script_file(path);
  // Lines are counted as script_lines counts them: CR LF and a lone CR
  // were made LF by the reading.
  std::size_t line = 1;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      ++line;
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      return DownloadScript{
          {},
          fmt::format("download script {} is not a text file: line {} holds the byte 0x{:02x}", path, line,
                      c)};
    }
  }
  return DownloadScript{script_lines(text), std::nullopt};
}

std::vector<ScriptLine> PreparseScriptTextLines(std::string_view script) { return script_lines(script); }

VrdlCmdList PreparseScriptText(std::string_view script) {
  VrdlCmdList cmd_list;
  for (ScriptLine& line : script_lines(script)) cmd_list.push_back(std::move(line.tokens));
  return cmd_list;
}

VrdlCmdList PreparseConfig(const std::optional<std::string>& config_input) {
  VrdlCmdList cmd_list;
  for (ScriptLine& line : PreparseConfigLines(config_input)) cmd_list.push_back(std::move(line.tokens));
  return cmd_list;
}

std::vector<std::string> Check_CMD_List(const std::vector<ScriptLine>& lines) {
  RunFiles run;
  flashtalk_detail::register_script_inputs(run, "", lines);
  return Check_CMD_List(lines, run);
}

std::vector<std::string> Check_CMD_List(const std::vector<ScriptLine>& lines, RunFiles& run) {
  std::vector<std::string> faults;
  if (lines.empty()) {
    faults.emplace_back("the download script holds no command");
    return faults;
  }
  std::optional<std::size_t> faulty;  // the line number of the last fault
  for (const ScriptLine& line : lines) {
    // A script line that gave several command lines is told once.
    if (faulty && *faulty == line.number) continue;
    try {
      Flashtalk::Check_CMD(line.tokens);
      flashtalk_detail::register_line_dump(run, line.tokens);
    } catch (const std::exception& e) {
      faults.push_back(fmt::format("line {}: {}", line.number, with_marks_named(e.what())));
      faulty = line.number;
    }
  }
  return faults;
}

std::vector<std::string> refusal_lines(const std::vector<std::string>& faults) {
  // More faults than a screen shows say little more: the list is not one.
  constexpr std::size_t kFaultsShown = 20;
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < faults.size() && i < kFaultsShown; ++i) shown.push_back(faults[i]);
  if (faults.size() > kFaultsShown) shown.push_back(fmt::format("... and {} more", faults.size() - kFaultsShown));
  shown.emplace_back("the device was not touched");
  return shown;
}

}  // namespace vrdl

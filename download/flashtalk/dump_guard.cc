#include "flashtalk/dump_guard.h"

#include "flashtalk/para.h"
#include "flashtalk/session_files.h"

namespace vrdl::flashtalk_detail {

namespace {

// Where a command line names a file: the data file it reads, or the dump
// file it writes; 0 for none.
struct FilePlaces {
  std::size_t data = 0;
  std::size_t dump = 0;
};

FilePlaces file_places(const CmdLine& line) {
  if (line.empty() || !std::holds_alternative<std::string>(line[0])) return {};
  const std::string name = ascii_lower(trimmed_name(line[0]));
  if (name == "vrdl_switch" || name == "renew_flash_id") return {1, 0};
  if (name == "mwrite") return {2, 0};
  if (name == "swrite") return {3, 0};
  if (name == "mread") return {0, 3};
  if (name == "sread") return {0, 4};
  return {};
}

const std::string* file_at(const CmdLine& line, std::size_t i) {
  if (i == 0 || i >= line.size()) return nullptr;
  const auto* text = std::get_if<std::string>(&line[i]);
  return text && !text->empty() ? text : nullptr;
}

}  // namespace

void register_script_inputs(RunFiles& run, const std::string& script, const std::vector<ScriptLine>& lines) {
  if (!script.empty()) run.add_input("download script", script);
  for (const ScriptLine& line : lines) {
    if (const std::string* path = file_at(line.tokens, file_places(line.tokens).data))
      run.add_input("data file", *path);
  }
}

void register_line_dump(RunFiles& run, const CmdLine& line) {
  if (const std::string* path = file_at(line, file_places(line).dump))
    run.add_output(kDumpRole, *path, RunFiles::Repeat::allowed);
}

}  // namespace vrdl::flashtalk_detail

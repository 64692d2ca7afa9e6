#include "flashtalk/dump_guard.h"

#include "flashtalk/command_table.h"
#include "flashtalk/session_files.h"

namespace vrdl::flashtalk_detail {

namespace {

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

#include "flashtalk/dump_guard.h"

#include "flashtalk/command_table.h"

namespace vrdl::flashtalk_detail {

namespace {

const std::string* file_at(const CmdLine& line, std::size_t i) {
  if (i == 0 || i >= line.size()) return nullptr;
  const auto* text = std::get_if<std::string>(&line[i]);
  return text && !text->empty() ? text : nullptr;
}

}  // namespace

std::vector<RunInput> script_inputs(const std::string& script, const std::vector<ScriptLine>& lines) {
  std::vector<RunInput> inputs;
  if (!script.empty()) inputs.push_back({"download script", script});
  for (const ScriptLine& line : lines) {
    if (const std::string* path = file_at(line.tokens, file_places(line.tokens).data))
      inputs.push_back({"data file", *path});
  }
  return inputs;
}

void refuse_dump_over_inputs(const std::string& path, std::span<const RunInput> inputs) {
  refuse_output_over_inputs(path, "dump file", inputs);
}

void refuse_line_dump_over_inputs(const CmdLine& line, std::span<const RunInput> inputs) {
  if (const std::string* path = file_at(line, file_places(line).dump)) refuse_dump_over_inputs(*path, inputs);
}

}  // namespace vrdl::flashtalk_detail

#include "flashtalk/dump_guard.h"

#include "flashtalk/para.h"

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

#include "Upgrade/script_translation.h"

#include <fmt/format.h>

#include <variant>

#include "Imgcraft/sdfs_image.h"
#include "core/error.h"
#include "flashtalk/int_token.h"
#include "flashtalk/para.h"

namespace vrdl::upgrade_script {

namespace {

// Gives null for a buffer. The pointer refers into the token itself, so it is valid only while
// that token lives unchanged.
const std::string* text_of(const CmdToken& token) { return std::get_if<std::string>(&token); }

std::string param_text(std::string_view name, const ScriptParams& params, std::size_t i,
                       std::string_view field) {
  // The index is checked before the parameter is read, so a short line ends in an error that names
  // the field instead of an out-of-range access.
  if (i >= params.size()) throw Error(fmt::format("{}: the {} is missing", name, field), "ValueError");
  const std::string* text = text_of(params[i]);
  if (!text) throw Error(fmt::format("{}: the {} is file data, not a number", name, field), "ValueError");
  return *text;
}

}  // namespace

std::string lower(std::string_view s) {
  std::string out(s);
  // Only A to Z are changed, by arithmetic, so the result does not depend on the host's locale.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_read_command(std::string_view name) { return lower(name).find("read") != std::string::npos; }

bool sends_data(std::string_view name) {
  const std::string n = lower(name);
  return n == "swrite" || n == "mwrite" || n == "ioctl";
}

bool names_file(std::string_view param) { return param.find('.') != std::string_view::npos; }

std::string base_name(std::string_view param) {
  const auto sep = param.find_last_of("/\\");
  std::string_view base = sep == std::string_view::npos ? param : param.substr(sep + 1);
  // With a separator the cut above has already removed a leading drive: "C:\a\b.bin" gives
  // "b.bin". Only a form such as "C:b.bin" still carries it here.
  if (sep == std::string_view::npos && has_drive_prefix(base)) base.remove_prefix(2);
  return std::string(base);
}

bool has_folder_part(std::string_view param) {
  if (param.find_first_of("/\\") != std::string_view::npos) return true;
  // The whole parameter is compared with "..", so a name such as "a..b" does not count as a folder
  // part.
  return param == ".." || has_drive_prefix(param);
}

void check_host_names(std::string_view name, const ScriptParams& params) {
  // Decides how dotted names are treated below: on a reading line they are checked like any other
  // text, on other lines they are exempt, except "..".
  const bool reading = is_read_command(name);
  for (const CmdToken& token : params) {
    const std::string* text = text_of(token);
    if (!text || !has_folder_part(*text)) continue;
    // A dotted name of a writing line is only looked up by its base name,
    // in the package and its folder; everything else reaches the session,
    // which would open it on the host as written.
    if (!reading && names_file(*text) && *text != "..") continue;
    throw Error(fmt::format("{}: file name {} has a folder part; only names in the current folder are taken",
                            name, *text),
                "ValueError");
  }
}

std::string cell_text(const CellValue& cell, std::string_view what) {
  if (const auto* s = std::get_if<std::string>(&cell)) return *s;
  if (const auto* n = std::get_if<long long>(&cell)) return std::to_string(*n);
  throw Error(fmt::format("{} is neither a number nor text", what), "ValueError");
}

long long cell_int(const CellValue& cell, std::string_view what) {
  if (const auto* n = std::get_if<long long>(&cell)) return *n;
  // Text that is no integer literal falls through to the same error as a cell of another kind.
  if (const auto* s = std::get_if<std::string>(&cell))
    if (const auto v = parse_int_literal(*s)) return *v;
  throw Error(fmt::format("{} is not a number", what), "ValueError");
}

long long param_int(std::string_view name, const ScriptParams& params, std::size_t i,
                    std::string_view field) {
  const std::string text = param_text(name, params, i, field);
  const auto value = parse_int_literal(text);
  if (!value) throw Error(fmt::format("{}: the {} '{}' is not a number", name, field, text), "ValueError");
  return *value;
}

namespace {

// A parameter's value when it is an integer literal; none for other text and
// for data.
std::optional<long long> int_value(const CmdToken& token) {
  const std::string* text = text_of(token);
  return text ? parse_int_literal(*text) : std::nullopt;
}

}  // namespace

VrdlCmdList init_storage(const ScriptParams& params, bool erase_entire_storage, StorageEraseState& state) {
  // The id goes to the session as written: the session's own check refuses
  // one that is no number, before anything that follows it runs.
  const CmdToken id_param = params.empty() ? CmdToken(std::string("0")) : params.front();
  const std::optional<long long> id = int_value(id_param);
  VrdlCmdList group{{std::string("sinit"), id_param}};
  // An id that is no number never matches the set, so each such sinit adds the erase again. For a
  // numeric id, "0" followed by "0x0" adds it once, since values are compared.
  if (erase_entire_storage && !(id && state.erased_storage_id_set.contains(*id))) {
    state.already_erase_storage = true;
    group.push_back(kWholeStorageErase);
    if (id) state.erased_storage_id_set.insert(*id);
  }
  // Set even when the id is no number. Keeping the previous id would let later writes skip their
  // erase because of another storage.
  state.selected_storage_id = id;
  return group;
}

VrdlCmdList write_storage(const ScriptParams& params, const StorageEraseState& state,
                          const std::function<std::optional<std::uint64_t>(const std::string&)>& file_size) {
  CmdLine line{std::string("swrite")};
  line.insert(line.end(), params.begin(), params.end());
  // Without an erase to make, the line goes to the session as written, and
  // the session's own checks refuse what is malformed in it.
  if (params.size() < 3) {
    if (state.already_erase_storage) return {std::move(line)};
    throw Error("swrite: needs a start address, a partition and the data (a file or a buffer)", "ValueError");
  }
  const bool erased_whole = state.selected_storage_id && int_value(params[1]) == 0 &&
                            state.erased_storage_id_set.contains(*state.selected_storage_id);

  VrdlCmdList group;
  if (!erased_whole) {
    const long long start = param_int("swrite", params, 0, "start address");
    param_int("swrite", params, 1, "partition");
    flashtalk_detail::check_range("swrite", "start_addr", start, 0, flashtalk_detail::kMaxAddress);
    std::uint64_t size = 0;
    if (const auto* data = std::get_if<Bytes>(&params[2])) {
      size = data->size();
    } else {
      const std::string& name = std::get<std::string>(params[2]);
      const auto found = file_size(name);
      if (!found)
        throw Error(fmt::format("swrite: data file {} does not exist; its size cannot be taken", name),
                    "ValueError");
      size = *found;
    }
    // The erase covers what the write fills; a start that the session would
    // round down is refused by its check, erase and all.
    group.push_back({std::string("serase"), params[0], std::to_string(size), params[1]});
  }
  group.push_back(std::move(line));
  return group;
}

VrdlCmdList clear_history(bool keep_factory_data, bool keep_user_data,
                          const std::optional<PartitionSpan>& factory,
                          const std::optional<PartitionSpan>& user) {
  // The group stays empty when both partitions are kept or have no span, and append_lines then
  // adds nothing.
  VrdlCmdList group;
  if (!keep_factory_data && factory)
    group.push_back({std::string("serase"), factory->file_address, factory->size, std::string("0")});
  if (!keep_user_data && user)
    group.push_back({std::string("serase"), user->file_address, user->size, std::string("0")});
  return group;
}

// The contribution is taken by value so that its lines, which may hold large buffers, can be moved
// out instead of copied.
void append_lines(VrdlCmdList& out, VrdlCmdList contribution) {
  for (CmdLine& line : contribution)
    if (!line.empty()) out.push_back(std::move(line));
}

std::string script_text(ByteView data) {
  std::size_t begin = 0;
  // The end never moves below begin, so data of nothing but NUL bytes gives an empty text. NUL
  // bytes between other bytes stay.
  std::size_t end = data.size();
  while (begin < end && data[begin] == 0) ++begin;
  while (end > begin && data[end - 1] == 0) --end;
  return std::string(reinterpret_cast<const char*>(data.data()) + begin, end - begin);
}

}  // namespace vrdl::upgrade_script

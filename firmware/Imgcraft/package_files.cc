#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Imgcraft/base_imgcraft.h"
#include "core/error.h"
#include "core/large_bytes.h"
#include "core/run_files.h"

namespace vrdl {

namespace fs = std::filesystem;

FileBuffer& BaseImgcraft::file_buffer(const std::string& what) {
  if (!buffer)
    throw Error(fmt::format("cannot read {}: the package is not parsed (ParseFW first) or the object is closed", what));
  return *buffer;
}

long long BaseImgcraft::listed_length(const std::string& file_name) {
  try {
    return FWBinFileSize(file_name);
  } catch (const std::exception&) {
    // A file table that cannot be read gives no hint; the read itself
    // reports what is wrong with the file.
    return 0;
  }
}

Bytes BaseImgcraft::read_inner_file(const std::string& file_name) {
  FileBuffer& buf = file_buffer(fmt::format("the inner file {}", file_name));
  // A file that the package's file table lists is read straight into its
  // own bytes: through the buffer it would be copied twice, into twice as
  // much fresh memory, which for a large image costs more than the read.
  // The table's length is only a hint: one byte more is asked for, and a
  // file that gives it (the table is wrong) is read through the buffer as a
  // file without a row is.
  if (const long long listed = listed_length(file_name); listed > 0 && listed < static_cast<long long>(buf.size())) {
    Bytes data = large_bytes(static_cast<std::size_t>(listed) + 1);
    const long long got = ReadFWBinFile(file_name, 0, 1, data);
    if (got <= listed) {
      data.resize(static_cast<std::size_t>(got));
      return data;
    }
  }
  long long n = ReadFWBinFile(file_name, 0, 1, buf);
  if (static_cast<std::size_t>(n) == buf.size()) {
    // The library fills the buffer and stops; a byte beyond it means the
    // file was cut, which must not pass as the whole file.
    std::uint8_t probe[1];
    if (ReadFWBinFile(file_name, static_cast<long long>(CN_PAKET_SIZE), 1, probe) > 0)
      throw Error(fmt::format("the inner file {} is larger than the {}-byte file buffer", file_name, CN_PAKET_SIZE),
                  "IndexError");
  }
  return Bytes(buf.begin(), buf.begin() + n);
}

std::optional<file_info_list> BaseImgcraft::GetTempData(const std::string& file_name, std::size_t data_align_size) {
  std::error_code ec;
  if (!fs::is_regular_file(file_name, ec)) return std::nullopt;
  std::ifstream in(file_name, std::ios::binary);
  if (!in) throw Error(fmt::format("cannot open {}", file_name), "IOError");
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Error(fmt::format("cannot read {}", file_name), "IOError");
  if (data.empty()) return std::nullopt;
  file_info_list info;
  info.name = fs::path(file_name).filename().string();
  info.length = data.size();
  data.resize(AlignSize(info.length, data_align_size), 0);
  info.data = std::move(data);
  return info;
}

std::vector<std::string> BaseImgcraft::SearchTempFile(const std::vector<std::string>& file_ext_list) {
  std::vector<std::string> found;
  FileSearch search = search_files({temp_folder}, file_ext_list);
  while (auto p = search.next()) found.push_back(std::move(*p));
  return found;
}

FileParaResult BaseImgcraft::GetFilePara(const std::string& key) {
  std::optional<CellRow> row = ParamAll(key);
  if (!row) {
    LOG.debug(fmt::sprintf("No item found in firmware with key '%s'", key));
    return {};
  }
  FileParaResult r;
  if (!row->empty()) {
    if (const auto* name = std::get_if<std::string>(&row->front())) r.data = read_inner_file(*name);
  }
  r.row = std::move(row);
  return r;
}

Bytes BaseImgcraft::GetFile(const std::string& file_name) { return read_inner_file(file_name); }

std::optional<Bytes> BaseImgcraft::GetFile(const CellValue& file_name) {
  if (const auto* name = std::get_if<std::string>(&file_name)) return GetFile(*name);
  return std::nullopt;
}

Bytes BaseImgcraft::GetFWFile(const std::string& file_name) {
  std::vector<std::string> found = SearchTempFile({file_name});
  if (!found.empty()) {
    // An empty file never takes the place of an inner file: it falls back
    // to the package, as no file would.
    if (auto info = GetTempData(found.front(), 1)) {
      report_folder_file(file_name, found.front(), false);
      return std::move(info->data);
    }
  }
  return GetFile(file_name);
}

void BaseImgcraft::report_folder_file(const std::string& name, const std::string& path, bool added) {
  if (!reported_folder_files_.insert(path).second) return;
  // Named as the operator finds it: from the package's folder down.
  const fs::path relative = fs::path(path).lexically_relative(temp_folder);
  const std::string shown = relative.empty() ? path : relative.generic_string();
  const std::string text =
      fmt::format("{}: {} from {} beside the package", name, added ? "added" : "taken", shown);
  LOG.warning(text);
  SHOW(MSG_ERROR, text);
}

void BaseImgcraft::register_inputs(RunFiles& run) const {
  run.add_input("package", fw);
  for (const std::string& path : reported_folder_files_) run.add_input("file beside the package", path);
}

}  // namespace vrdl

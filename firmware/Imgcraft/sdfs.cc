// The firmware object's SDFS operations: the two image builders over the
// format code of sdfs_image.cc, and the collectors of member files from the
// package's tables and folder.
#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <filesystem>

#include "Imgcraft/base_imgcraft.h"
#include "Imgcraft/sdfs_image.h"
#include "Imgcraft/setting_text.h"
#include "core/error.h"

namespace vrdl {

namespace {

// The comma-separated items of `text`, stripped; empty ones left out unless
// `keep_empty`.
std::vector<std::string> split_list(const std::string& text, bool keep_empty = false) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (true) {
    const auto comma = text.find(',', start);
    std::string item = trim_setting(
        std::string_view(text).substr(start, comma == std::string::npos ? comma : comma - start));
    // "a,,b" gives two items, or three with keep_empty; empty text gives none, or one empty item
    // with keep_empty.
    if (keep_empty || !item.empty()) items.push_back(std::move(item));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

// The text of a keyword's first cell; none for no row or a null cell.
std::optional<std::string> list_text(const std::optional<CellValue>& cell, const std::string& keyword) {
  // No row and a null cell both mean that the keyword is not set, whereas a number is an error in
  // the table.
  if (!cell || std::holds_alternative<std::monostate>(*cell)) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&*cell)) return *text;
  throw Error(fmt::format("{}: the first row's column 0 is not text", keyword), "ValueError");
}

// The path below `folder` that a table's file name means: "/" and "\\" both
// separate folders. A name that would lead out of the folder (absolute, a
// drive, a ".." part) is refused: the tables come with the package.
std::filesystem::path member_path(const std::string& folder, const std::string& name,
                                  const std::string& keyword) {
  std::string relative = name;
  // Separators are unified before the checks, so "..\\x" is caught just like "../x".
  std::replace(relative.begin(), relative.end(), '\\', '/');
  const bool drive = has_drive_prefix(relative);
  bool up = false;
  std::size_t start = 0;
  // The bound includes the end of the text, so an empty last part is visited too; start then
  // becomes size + 1 and ends the loop.
  while (start <= relative.size()) {
    auto slash = relative.find('/', start);
    if (slash == std::string::npos) slash = relative.size();
    // Whole parts are compared: "a/../b" is refused, while "a..b" is an ordinary name.
    if (relative.compare(start, slash - start, "..") == 0) up = true;
    start = slash + 1;
  }
  if (relative.starts_with('/') || drive || up)
    throw Error(fmt::format("{}: member file name {} leads out of the package folder", keyword, name),
                "ValueError");
  // Joining with an absolute path would discard the folder altogether, so the checks have to come
  // before this line.
  return std::filesystem::path(folder) / relative;
}

// The rows' names are the members' names and stay text.
const std::string& row_name(const CellRow& row, const std::string& keyword) {
  const std::string* name = row.empty() ? nullptr : std::get_if<std::string>(&row.front());
  if (!name) throw Error(fmt::format("{}: a row's column 0 is not a file name text", keyword), "ValueError");
  return *name;
}

}  // namespace

// Builds a new image from the members, or gives no value when there are none. The caller's list is
// changed: duplicates are removed from it.
std::optional<Bytes> BaseImgcraft::BuildSdfs(std::vector<file_info_list>& sd_file_list) {
  if (sd_file_list.empty()) return std::nullopt;
  fliter_out_duplicate_files(sd_file_list, 0);
  return build_sdfs_image(sd_file_list, static_cast<std::size_t>(crc_unit_size), LOG);
}

Bytes BaseImgcraft::SdfsAppend(Bytes sdfs_data, std::vector<file_info_list>& sd_file_list) {
  // Without members the image comes back as it was, unparsed.
  if (sd_file_list.empty()) return sdfs_data;
  fliter_out_duplicate_files(sd_file_list, 0);
  return append_sdfs_image(std::move(sdfs_data), sd_file_list, static_cast<std::size_t>(crc_unit_size), LOG);
}

void BaseImgcraft::fliter_out_duplicate_files(std::vector<std::string>& file_list) {
  // Whole paths are compared here, so files of one name in different folders both stay; the filter
  // on member names in the builders meets them later.
  keep_last_of_each_name(file_list, [](const std::string& p) -> std::string_view { return p; });
}

void BaseImgcraft::fliter_out_duplicate_files(std::vector<file_info_list>& file_list,
                                              std::size_t name_index) {
  // The name is the only item to compare by, so any index but 0 is refused.
  if (name_index != 0)
    throw Error(fmt::format("item {} of a member triple is no name", name_index), "IndexError");
  keep_last_of_each_name(file_list, [](const file_info_list& m) -> std::string_view { return m.name; });
}

std::vector<file_info_list> BaseImgcraft::CollectCfgfile(const std::string& sdfs_key) {
  std::vector<file_info_list> result;
  const auto list = list_text(ParamKey("CFG_FILE_KEY", 0), "CFG_FILE_KEY");
  if (!list) return result;
  std::vector<std::string> keys = split_list(*list);
  const auto own = std::find(keys.begin(), keys.end(), sdfs_key);
  if (own == keys.end()) return result;
  keys.erase(own);

  for (const std::string& keyword : keys) {
    const std::optional<CellRows> rows = QueryAll(keyword);
    if (!rows)
      throw Error(
          fmt::format("CFG_FILE_KEY lists {}, which cannot be read as a table of the package", keyword),
          "ValueError");
    for (const CellRow& row : *rows) {
      const std::string& name = row_name(row, keyword);
      if (name.empty()) {
        LOG.warning(fmt::format("{}: a row names no SDFS member file; left out", keyword));
        continue;
      }
      const auto path = member_path(temp_folder, name, keyword);
      if (auto info = GetTempData(path.string(), static_cast<std::size_t>(crc_unit_size))) {
        LOG.debug(fmt::format("SDFS member {} ({}): {} bytes from {}", info->name, keyword, info->length,
                              path.string()));
        report_folder_file(name, path.string(), false);
        result.push_back(std::move(*info));
        continue;
      }
      Bytes data = GetFile(name);
      if (data.empty()) {
        LOG.warning(fmt::format("SDFS member {} ({}) is neither beside the package nor in it; left out", name,
                                keyword));
        continue;
      }
      LOG.debug(fmt::format("SDFS member {} ({}): {} bytes from the package", name, keyword, data.size()));
      const std::size_t length = data.size();
      result.push_back(file_info_list{name, std::move(data), length});
    }
  }
  return result;
}

std::vector<file_info_list> BaseImgcraft::CollectTempfiles(const std::string& files_key) {
  std::vector<file_info_list> result;
  if (KeyCount(files_key) == 0) return result;
  const auto list = list_text(ParamKey(files_key, 0), files_key);
  if (!list || trim_setting(*list).empty()) return result;
  // An empty piece stays: "*." is the pattern of names that end in a dot.
  std::vector<std::string> patterns;
  for (const std::string& ext : split_list(*list, /*keep_empty=*/true))
    patterns.push_back(fmt::sprintf("*.%s", ext));

  std::vector<std::string> paths = SearchTempFile(patterns);
  fliter_out_duplicate_files(paths);
  for (const std::string& path : paths) {
    if (auto info = GetTempData(path, static_cast<std::size_t>(crc_unit_size))) {
      LOG.debug(
          fmt::format("SDFS member {} ({}): {} bytes from {}", info->name, files_key, info->length, path));
      report_folder_file(info->name, path, true);
      result.push_back(std::move(*info));
    }
  }
  return result;
}

}  // namespace vrdl

// Building a package file from a JSON manifest (vrdl-pack build). The manifest
// format is described in FORMAT.md; in short:
//
//   { "label": "text",
//     "tables": { "KEYWORD": [[cell, ...], ...],
//                 "OTHER": {"columns": 2, "rows": [[cell, cell]]} },
//     "files": [ {"path": "bin/app.bin", "name": "app.bin", "label": "", "note": ""} ] }
//
// cell: integer, real, text, null, {"blob_hex": "00ff"} or {"blob_file": "path"}.
// FileTable is generated from "files", one row per file with its real length.
#pragma once

#include <filesystem>
#include <string>

namespace vrdl::tomewell {

struct BuildSummary {
  std::size_t image_length = 0;
  std::size_t tables = 0;  // keyword tables, FileTable included
  std::size_t files = 0;
};

// Builds the package `output` from the manifest file `manifest`; every path
// in it is relative to the manifest's folder and may not leave it. Throws
// Error with a text that names the manifest and the field at fault; nothing
// is then left at `output` (an existing file there stays as it was). A
// successful build replaces `output` whole.
BuildSummary build_package(const std::filesystem::path& manifest, const std::filesystem::path& output);

}  // namespace vrdl::tomewell

#include "testkit/tempdir.h"
#include "testpkg/sdfs_parts.h"
#include "testpkg/testpkg.h"

namespace vrdl::testpkg {

// SDFS member files and extensions: CFG_FILE_KEY switches table members on
// for the system SDFS, two rows name them (one with a folder part); the
// extension lists take files beside the package.
void add_sdfs_tables(PackageParts& p) {
  p.table("CFG_FILE_KEY", json::array({json::array({std::string(" SYS_SDFS , ") + kCfgListTable})}));
  p.table(kCfgListTable, json::array({json::array({kCfgMember}), json::array({kCfgFolderMember})}));
  p.inner_file(kCfgMember, pattern(37, 4));
  p.inner_file(kCfgFolderMember, pattern(20, 5));
  p.table("KSDFS_FILE_KEY", json::array({json::array({"ini"})}));
  p.table("TONE_FILE_KEY", json::array({json::array({"wav, mp3"})}));
}

std::vector<std::string> write_sdfs_folder_files(const fs::path& dir) {
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"user.ini", pattern(50, 7)},
      {"tones/ring.wav", pattern(40, 8)},
      {"tones/beep.mp3", pattern(33, 9)},
      {"quiet.wav", Bytes{}},
  };
  std::vector<std::string> written;
  for (const auto& [relative, data] : files) {
    write_override(dir, relative, data);
    written.push_back(relative);
  }
  return written;
}

}  // namespace vrdl::testpkg

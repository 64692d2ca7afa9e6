// The SDFS parts of the full package: the member tables and extension lists
// (sdfs_tables.cc), the SDFS images and the parameter file that the rebuild
// reads (rebuild_tables.cc), and the files beside the package that the
// extension lists pick up.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"

namespace vrdl::testpkg {

// Table of member files that CFG_FILE_KEY lists for the system SDFS, and
// its two rows' inner files.
inline const char* kCfgListTable = "SDFS_CFG_LIST";
inline const char* kCfgMember = "eq.cfg";
inline const char* kCfgFolderMember = "prompt/key.dat";
// The system SDFS that SYS_SDFS names; the package lacks it, so it is built.
inline const char* kSysSdfsName = "syssdfs.bin";
// The one member of the tone SDFS the package holds.
inline const char* kToneMember = "tone0.wav";
// The version text of the full package's record, and the number it gives.
inline const char* kVersionText = "1.2.3";
inline constexpr unsigned kVersionNumber = 10203;

// An SDFS image written from the format tables, for packages that carry
// one: the members in order with exact lengths, slots of 32 bytes.
Bytes sdfs_image(const std::vector<std::pair<std::string, Bytes>>& members);

// Replaces the parameter file with param_file(600).
struct PackageParts;
void add_version_record(PackageParts& p);

// A parameter file of `size` bytes (128 or more) ending in a version record
// with the magic, version code 1, a name and a board name.
Bytes param_file(std::size_t size);

// The files beside the package (below `dir`) that the full package's
// extension lists take: user.ini, tones/ring.wav, tones/beep.mp3, and an
// empty quiet.wav that must never join. Returns their relative paths.
std::vector<std::string> write_sdfs_folder_files(const std::filesystem::path& dir);

}  // namespace vrdl::testpkg

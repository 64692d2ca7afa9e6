// The rules by which a package's download script becomes a VRDL command
// list: which parameters name files, how a file name is taken, and how the
// upgrade-level commands (sinit, swrite, clear_history, renew_flash_id,
// vrdl_switch) expand into plain download commands. Production binds them to
// its package (Upgrade/production.h); they are free of it so that each rule
// can be read, and checked, on its own.
//
// Every malformed line is an Error of kind "ValueError" whose text names the
// command; nothing here talks to a device, and nothing opens a file but
// write_storage's size look-up of a script-named host file.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Vaultkit/cell_value.h"
#include "core/bytes.h"
#include "flashtalk/command_list.h"

namespace vrdl {

// The parameters of a script line (its tokens after the name).
using ScriptParams = std::vector<CmdToken>;

// What the storage commands of one translation have done so far. A storage
// is erased whole at most once; ids compare by value (0 and 0x0 are one). An
// id that is no number selects no storage.
struct StorageEraseState {
  // A whole-storage erase has been added.
  bool already_erase_storage = false;
  // Storages erased whole, by id.
  std::set<long long> erased_storage_id_set;
  // The storage that the last sinit selected; none before the first.
  std::optional<long long> selected_storage_id;
};

namespace upgrade_script {

// The whole-storage erase: from 0 over the largest 32-bit length, partition 0.
inline const CmdLine kWholeStorageErase = {std::string("serase"), std::string("0"), std::string("0xFFFFFFFF"),
                                           std::string("0")};

// ASCII lower case.
std::string lower(std::string_view s);

// Lines whose name holds "read" (any case) keep every parameter as text.
bool is_read_command(std::string_view name);
// The commands whose dotted parameters are data sent to the device: a file
// found nowhere there is an error, not an empty write.
bool sends_data(std::string_view name);
// A parameter names a file when it holds a dot anywhere.
bool names_file(std::string_view param);
// The part after the last slash or backslash, without a drive prefix ("C:").
std::string base_name(std::string_view param);
// Absolute, a drive prefix, a separator or a ".." part.
bool has_folder_part(std::string_view param);

// Checks the text parameters of a line before any is resolved: save-file
// names of reading lines, and the undotted names that the session would
// open as host files, must have no folder part. Throws Error (ValueError)
// "<name>: file name <param> has a folder part; only names in the current folder are taken".
void check_host_names(std::string_view name, const ScriptParams& params);

// A text cell as it is; an integer cell as its decimal text. Anything else
// (none, a real number, a block) throws Error (ValueError) naming `what`.
std::string cell_text(const CellValue& cell, std::string_view what);
// An integer cell, or a text cell holding an integer literal; else Error
// (ValueError) naming `what`.
long long cell_int(const CellValue& cell, std::string_view what);

// The text of parameter `i` of command `name`, read as an integer literal
// of the session's syntax; Error (ValueError) naming both when it is not.
long long param_int(std::string_view name, const ScriptParams& params, std::size_t i, std::string_view field);

// sinit [id]: ["sinit", id or "0"], the id as written, then the
// whole-storage erase at the first sinit of that storage when
// `erase_entire_storage` is set. Further parameters are dropped. Selects the
// storage for the writes that follow. Never throws: an id that is no number
// is the session's to refuse.
VrdlCmdList init_storage(const ScriptParams& params, bool erase_entire_storage, StorageEraseState& state);

// swrite start partition data ...: an erase of the region the write will
// cover, then the line itself. The session writes from the start address
// rounded down to a word, so the erase starts there too and covers the whole
// write. The erase is left out only for partition 0 of the selected storage
// once that storage has been erased whole. The size of text data is that of
// the host file it names (`file_size`); a name that is no file is an error.
// Only an erase reads the start address and partition as numbers (an Error
// when they are not); the line itself keeps them as written. A line of fewer
// than three parameters is an Error until a whole-storage erase has been
// added, and then goes to the session as it is.
VrdlCmdList write_storage(const ScriptParams& params, const StorageEraseState& state,
                          const std::function<std::optional<std::uint64_t>(const std::string&)>& file_size);

// One partition's erase for clear_history: its first address and size as
// the firmware description gives them.
struct PartitionSpan {
  std::string file_address;
  std::string size;
};
// clear_history: the factory partition's erase unless `keep_factory_data`,
// then the user partition's unless `keep_user_data`; a partition without a
// record (none) is left alone.
VrdlCmdList clear_history(bool keep_factory_data, bool keep_user_data,
                          const std::optional<PartitionSpan>& factory,
                          const std::optional<PartitionSpan>& user);

// Appends a contribution (zero or more lines) to `out`, dropping empty lines.
void append_lines(VrdlCmdList& out, VrdlCmdList contribution);

// The script text of a package file: its bytes with the NUL bytes at both
// ends removed.
std::string script_text(ByteView data);

}  // namespace upgrade_script
}  // namespace vrdl

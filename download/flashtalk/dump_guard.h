// The files a download run reads (its script and the data files its lines
// name) and the refusal of a dump file (mread, sread) that is one of them:
// writing the device's data there would destroy the running script or the
// data that a line is to send.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/same_file.h"
#include "flashtalk/command_list.h"
#include "flashtalk/vrdl_update.h"

namespace vrdl::flashtalk_detail {

// `script` (when not empty) and every data file that `lines` name, where
// the command table places them (file_places, flashtalk/command_table.h):
// the stub of vrdl_switch, the table of renew_flash_id, the file of mwrite
// and swrite. Names are taken as the lines give them (relative to the folder the
// run is in).
std::vector<RunInput> script_inputs(const std::string& script, const std::vector<ScriptLine>& lines);

// Throws Error ("ValueError") naming both files when the dump file `path` is
// one of `inputs` (also through a link); nothing is written then.
void refuse_dump_over_inputs(const std::string& path, std::span<const RunInput> inputs);

// The same for the dump file of a command line as the script gives it (an
// mread or sread with a file name); other lines pass.
void refuse_line_dump_over_inputs(const CmdLine& line, std::span<const RunInput> inputs);

}  // namespace vrdl::flashtalk_detail

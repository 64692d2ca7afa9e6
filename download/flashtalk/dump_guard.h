// The files a download run reads (its script and the data files its lines
// name) and the dump files (mread, sread) it writes, registered in the run's
// files: a dump over the running script, a data file that a line is to send,
// or any other file of the run is refused before anything is written.
#pragma once

#include <string>
#include <vector>

#include "core/run_files.h"
#include "flashtalk/command_list.h"
#include "flashtalk/vrdl_update.h"

namespace vrdl::flashtalk_detail {

// Registers `script` (when not empty) and every data file that `lines` name,
// where the command table places them (file_places,
// flashtalk/command_table.h), as inputs of `run`: the stub of vrdl_switch,
// the table of renew_flash_id, the file of mwrite and swrite. Names are taken
// as the lines give them (relative to the folder the run is in).
void register_script_inputs(RunFiles& run, const std::string& script, const std::vector<ScriptLine>& lines);

// Registers the dump file of a command line as the script gives it (an mread
// or sread with a file name) as an output of `run`; other lines pass. Several
// lines may name one dump file, which each writes in turn. Throws as
// RunFiles::add_output does; nothing is written.
void register_line_dump(RunFiles& run, const CmdLine& line);

}  // namespace vrdl::flashtalk_detail

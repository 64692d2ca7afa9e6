// vrdl recover: the recovery image of a firmware image, for the package.
// The work is the media layer's (Otamill/recovery_file.h); this is its entry.
#pragma once

#include <string>

#include "host/run_outcome.h"

namespace vrdl {

struct RecoverRequest {
  std::string package;     // the firmware package
  std::string input;       // a file; with from_package, a file name of the package
  std::string output;      // the recovery image's file, replaced whole or left untouched
  std::string script_lib;  // empty: libTomewell.so beside the program
  std::string log_file;    // empty: the console only
  // INPUT names a rebuilt file of the package (the system image with its
  // SDFS) or, failing that, the package's own file.
  bool from_package = false;
};

// Refuses an output or log over the run's inputs, then builds, checks and
// writes the recovery image (build_recovery_file, Otamill/recovery_file.h);
// prints the segment count, unit, img_size and img_chksum. Returns a
// success whose whole output is OUTPUT, or code 1 with the reason to tell
// (nothing written) for any failure and for a package that asks for no
// recovery image. Its records go to standard error and the log at INFO, as
// every entry's do.
RunOutcome recover_command(const RecoverRequest& request);

}  // namespace vrdl

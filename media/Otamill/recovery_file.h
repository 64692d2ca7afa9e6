// The recovery image file of a firmware image, as a package asks for it: the
// image compressed in segments behind its head (RECOVERY_IM, FW_COMPRESS).
// It is expanded again with the decoder of the package's compressor and
// compared with the input before anything is written, also when the package
// asks for no verification; the output is written as an OTA file is (a
// temporary file beside it, renamed into place), so that it is either the
// whole image or untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/run_files.h"
#include "logger/logger.h"

namespace vrdl {

struct RecoveryFileRequest {
  std::string package;     // the firmware package
  std::string input;       // a file; with from_package, a file name of the package
  std::string output;      // the recovery image's file
  std::string script_lib;  // the firmware-script library's file
  // INPUT names a rebuilt file of the package (the system image with its
  // SDFS) or, failing that, the package's own file.
  bool from_package = false;
};

// What was written.
struct RecoveryFileSummary {
  std::size_t input_size = 0;
  std::uint32_t segments = 0;
  std::uint32_t unit = 0;
  std::uint32_t img_size = 0;
  std::uint32_t img_chksum = 0;
  std::size_t file_size = 0;
};

// Prepares the package as every package entry does, builds, checks and
// writes the recovery image. Throws Error, OUTPUT untouched, for any failure:
// an input file of 2^32 bytes or more (before it is read), an empty input, a
// package that asks for no recovery image, an input that does not compress
// into its segments (the reason with the compressor's code), an image that
// does not expand to the input.
// The files beside the package that the preparation takes join `run`'s
// inputs before the output is written through it.
RecoveryFileSummary build_recovery_file(const RecoveryFileRequest& request, Logger& log, RunFiles& run);

}  // namespace vrdl

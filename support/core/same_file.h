// Refusing an output that is one of the run's own inputs: writing it would
// destroy what is being read (a package replaced by its OTA file, a script
// overwritten by the data it dumps).
#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace vrdl {

// An input of a run, with what it is to the run ("package", "download
// script", "firmware-script library"), for the refusal's text.
struct RunInput {
  std::string role;
  std::filesystem::path path;
};

// Throws Error ("ValueError") when `output` is the same file as one of
// `inputs`, by its path, through a symbolic link or as another hard link
// of it: "<output>: the <output_role> is the <role> <input>; refusing to
// overwrite it". An output or an input that does not exist is no input's.
void refuse_output_over_inputs(const std::filesystem::path& output, const std::string& output_role,
                               std::span<const RunInput> inputs);

}  // namespace vrdl

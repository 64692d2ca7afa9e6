// The host entries of the download session: VRDL_Entry runs a command list
// on a port, vrdl_protocol_test_pattern is the soak test of download mode.
// Each is its body of flashtalk/vrdl_update.h wrapped by com_wrapper, which
// opens the transport named by the port and always exits it; result codes
// as vrdl_update.h says.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error_table.h"
#include "flashtalk/vrdl_update.h"
#include "wrapsmith/com_wrapper.h"

namespace vrdl {

// The host entry: com_wrapper around VRDL_Entry_body. The log file lands in
// the current folder.
int VRDL_Entry(const ComPort& port, const std::string& log_file, const VrdlCmdList& cmd_list,
               const ErrorTable& error_info, const std::string& lib_path = "",
               TransportFactory factory = make_transport, EntryHooks hooks = {});
// VRDL_Entry with the reason of a failure that the wrapper turned into its code.
EntryResult VRDL_Entry_result(const ComPort& port, const std::string& log_file, const VrdlCmdList& cmd_list,
                              const ErrorTable& error_info, const std::string& lib_path = "",
                              TransportFactory factory = make_transport, EntryHooks hooks = {});

// The host entry: com_wrapper around the body; 0 after a run (also one a
// failure ended), else the wrapper's code for a failure outside the cycles.
int vrdl_protocol_test_pattern(const ComPort& port, const std::string& log_file, const ErrorTable& error_info,
                               std::uint32_t start_address = kSoakStartAddress,
                               const std::filesystem::path& output_folder = ".", const std::string& lib_path = "",
                               TransportFactory factory = make_transport);
// vrdl_protocol_test_pattern with the reason of a failure outside the cycles.
EntryResult vrdl_protocol_test_pattern_result(const ComPort& port, const std::string& log_file,
                                              const ErrorTable& error_info,
                                              std::uint32_t start_address = kSoakStartAddress,
                                              const std::filesystem::path& output_folder = ".",
                                              const std::string& lib_path = "",
                                              TransportFactory factory = make_transport);

}  // namespace vrdl

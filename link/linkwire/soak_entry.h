// The link's soak tests as host entries: each body of linkwire/soak.h
// wrapped by com_wrapper. An entry takes the port and a log file name (placed
// in the current folder), builds and opens the transport, runs the body on it
// and always exits the transport. The result is 0 after a complete run;
// otherwise the code that `error_info` holds for the failure's text, or 1,
// never 0: the port did not open, the link could not be set up, or an error
// ended the cycles (its text is printed first, and the link is released).
#pragma once

#include <string>

#include "core/error_table.h"
#include "linkwire/soak.h"
#include "wrapsmith/com_wrapper.h"

namespace vrdl {

int linkwire_test_pattern(const ComPort& port, const std::string& log_file, const ErrorTable& error_info,
                          int cycles = kLinkTestCycles, const std::string& lib_path = "",
                          TransportFactory factory = make_transport);
// linkwire_test_pattern with the reason of a failure that the wrapper turned
// into its code.
EntryResult linkwire_test_pattern_result(const ComPort& port, const std::string& log_file,
                                         const ErrorTable& error_info, int cycles = kLinkTestCycles,
                                         const std::string& lib_path = "",
                                         TransportFactory factory = make_transport);
int linkwire_exit_test(const ComPort& port, const std::string& log_file, const ErrorTable& error_info,
                       TransportFactory factory = make_transport);

}  // namespace vrdl

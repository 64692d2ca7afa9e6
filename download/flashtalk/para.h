// Reading a handler's parameter list. Handlers are called by the dispatcher
// with integers where the command converts, and directly by composite
// commands with lists they build; a parameter of the wrong kind is a
// parameter error that names the command and the position, never a crash.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "flashtalk/command_list.h"

namespace vrdl::flashtalk_detail {

// ASCII case mapping of command, mode and type names.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

// A token of a command line as a parameter, unconverted.
Para as_para(const CmdToken& token);
// A whole line so, as a composite command's checks read it.
ParaList as_para_list(const CmdLine& line);

// Element `i`: none when the list is shorter or the element is empty.
const Para* para_at(const ParaList& para_list, std::size_t i);

// Element `i` as a number whether a rule converted it or not (a
// composite's tokens stay text): an integer, or text as int_token reads it;
// none when not given or a buffer.
std::optional<long long> para_number(const ParaList& para_list, std::size_t i);

// Element `i` as an integer; none when not given. Text or a buffer there
// throws Error (kind "ValueError").
std::optional<long long> para_int(const ParaList& para_list, std::size_t i);
// Element `i` as an integer that must be given.
long long para_required_int(const ParaList& para_list, std::size_t i);
// Element `i` as an integer, `fallback` when it is not given or is 0.
long long para_int_or(const ParaList& para_list, std::size_t i, long long fallback);

// Element 0: the command name as written (text).
const std::string& para_name(const ParaList& para_list);

// Throws Error (kind "ValueError") unless min_value <= value <= max_value:
// "<command>: <field> <value> is out of range (<min> to <max>)".
void check_range(const ParaList& para_list, std::string_view field, long long value, long long min_value,
                 long long max_value);
// The same for a value of the command named `command`.
void check_range(std::string_view command, std::string_view field, long long value, long long min_value,
                 long long max_value);

// Device addresses are 32 bits wide.
inline constexpr long long kMaxAddress = 0xFFFFFFFF;
// Element `i`, a device address that must be given: 0 to kMaxAddress. A
// value beyond is refused by check_range, never cut to 32 bits: the device
// would be written or read at another address than the one asked for.
long long para_address(const ParaList& para_list, std::size_t i, std::string_view field);
// Token `i` of a composite command's line as written, a device address as
// para_address takes it; a token that is no integer throws its integer error.
long long line_address(const CmdLine& line, std::size_t i, std::string_view field);

// The value of a link setting line ("baudrate=921600") must lie in the
// setting's range, else Error (kind "ValueError") as check_range gives it:
// baudrate 1 to 0xFFFFFFFF, payload 16 (a whole command record) to 0xFFFF,
// reboot 0 to 0xFFFFFFFF, transparent 0 or 1. The link itself would send
// some of these values and fail only once the run is under way, after
// earlier lines have changed the device.
void check_setting(std::string_view setting, long long value);

// The word a start address lies in: what the memory commands and swrite
// would round their start down to, and so refuse (flashtalk/command_table.h).
inline constexpr long long kWordMask = 0xFFFFFFFC;

// Where read data goes: a hex dump on the console, a dump file, or the
// caller's own buffer.
enum class Target { dump, file, buffer };
// The target at element `i`: nothing, an empty text or an empty buffer is a
// dump; text a file; a non-empty buffer the caller's buffer when
// `buffer_allowed`, else a parameter error (Error, kind "ValueError").
Target read_target(const ParaList& para_list, std::size_t i, bool buffer_allowed);

// The configuration data of an ioctl line (elements 2 on): none gives four
// zero bytes, a buffer is taken whole, numbers are one unsigned 32-bit
// little-endian word each. A word that is no number or does not fit throws
// Error (kind "ValueError").
Bytes ioctl_config_data(const ParaList& para_list);

// A command line's name token without surrounding white space, as the runner
// matches it against the link settings. Throws Error (kind "ValueError") when
// it is not text.
std::string trimmed_name(const CmdToken& token);

}  // namespace vrdl::flashtalk_detail

// Text rules of the package settings: trimming, digit strings, and the two
// small text formats of setting values ("key:value, key=value" tables and
// comma lists). Pure functions; the firmware object uses them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vrdl {

// A piece of a setting text: a digit string becomes its number, anything
// else stays text.
using SettingItem = std::variant<long long, std::string>;
using SettingDict = std::map<SettingItem, SettingItem>;
using SettingList = std::vector<SettingItem>;

// `s` without the white space (blank, tab, CR, LF, VT, FF) at both ends.
std::string trim_setting(std::string_view s);

// ASCII upper case; other bytes unchanged.
std::string ascii_upper(std::string_view s);

// A non-empty run of ASCII digits as its decimal value (leading zeros
// allowed); none for anything else, and for values beyond 64 bits, which
// therefore stay text.
std::optional<long long> digit_string_value(std::string_view s);

// The digit-string rule applied to a trimmed piece.
SettingItem setting_item(std::string_view piece);

// Text to table: split at commas; a piece with a colon splits at every
// colon, any other at every equals sign; a piece of other than two parts is
// skipped. Keys and values are trimmed and digit strings become numbers; a
// later key replaces an earlier one.
SettingDict parse_setting_dict(std::string_view cfg_string);

// Text to list: split at commas, each piece trimmed (digit strings become
// numbers), empty pieces kept, in order.
SettingList parse_setting_list(std::string_view cfg_string);

// Python-like rendering for the log: {'major': 1, 'name': 'rel'}.
std::string setting_dict_text(const SettingDict& d);

}  // namespace vrdl

#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/value.hpp"

namespace zarn::arduino_client::boards {

// The value of one pin definition: a number, or the name of another macro.
using PinMacroValue = std::variant<std::uint64_t, std::string>;

// Name → the distinct values a header gives it.
using PinMacroDefinitions = std::map<std::string, std::set<PinMacroValue>, std::less<>>;

// Pin number → the alias names with that number, in byte order.
using PinAliasScan = std::map<std::uint64_t, std::set<std::string>>;

// The pin aliases a pins_arduino.h provably defines: plain integer definitions (#define with a number or a
// macro name, static const integers) that hold unconditionally inside the file's own include guard,
// resolved through other macros. Conditional, ambiguous, #undef'd and non-numeric names are left out;
// only the first 4096 lines count. Never fails: malformed lines are skipped.
PinAliasScan scan_pin_alias_macros(std::string_view header);

// One definition's value text: a decimal, octal, hexadecimal or binary literal (suffixes u/l ignored)
// or an identifier, inside at most four pairs of parentheses; none for anything else.
std::optional<PinMacroValue> parse_pin_value_expression(std::string_view text);

// The number a name stands for when it has exactly one definition, following identifier chains of at
// most 16 steps without cycles; none otherwise. `under_resolution` holds the names of the current chain.
std::optional<std::uint64_t> resolve_pin_macro_value(std::string_view name,
                                                     const PinMacroDefinitions& definitions,
                                                     std::set<std::string, std::less<>>& under_resolution,
                                                     std::size_t depth);

// The "pins" array of a catalog: {"aliases": [...], "value": "<decimal>"} per number, ascending.
json::Array collect_pin_alias_entries(const PinAliasScan& scan);

}  // namespace zarn::arduino_client::boards

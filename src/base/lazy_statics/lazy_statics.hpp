#pragma once

#include <optional>
#include <string>

#include "base/regex/regex.hpp"

namespace zarn::lazy_statics {

// The NativeRelink qualification token: the value of ZARN_FORGE_NATIVE_RELINK_QUALIFICATION_TOKEN
// at first use when it is exactly 64 characters 0-9 or a-f; absent otherwise. Never logged.
const std::optional<std::string>& qualification_token();

// The token rule on its own: `value` is the variable's raw value, null when unset.
std::optional<std::string> parse_qualification_token(const char* value);

// A compiler diagnostic about a sketch file given by absolute path; group 1 is the path.
const regex::Regex& trusted_sketch_diagnostic_pattern();

// One or more Unicode non-spacing marks (general category Mn).
const regex::Regex& combining_mark_pattern();

// A static-library archive "lib....a" at the start or after a slash, optionally followed by a
// member in parentheses; group 1 is the archive name.
const regex::Regex& static_library_archive_pattern();

}  // namespace zarn::lazy_statics

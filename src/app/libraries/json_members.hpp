#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"

// How library manifests and registry entries read loosely typed members.
namespace zarn::app::libraries {

// The text of a string member of an object; none for anything else.
std::optional<std::string> string_member(const json::Value& value, std::string_view key);

// A JSON number as a signed 64-bit integer: larger integers saturate, fractions round half away from
// zero; none for other values.
std::optional<std::int64_t> saturated_integer(const json::Value* value);

}  // namespace zarn::app::libraries

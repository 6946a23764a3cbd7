#pragma once

#include <cstdint>
#include <optional>

#include "base/json/value.hpp"

// How library manifests and registry entries read loosely typed members.
namespace zarn::app::libraries {

// A JSON number as a signed 64-bit integer: larger integers saturate, fractions round half away from
// zero; none for other values.
std::optional<std::int64_t> saturated_integer(const json::Value* value);

}  // namespace zarn::app::libraries

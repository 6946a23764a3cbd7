#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "base/json/value.hpp"

namespace zarn::app::observation {

using DeclaredNames = std::set<std::string, std::less<>>;

// Checks a block's resource-claim declaration ({version, coverage, templates}) against the field
// and input names the block declares. None when it passes, else the first fault: a structural limit
// ("resource.limit", "resource.string_limit", "resource.byte_limit", "resource.unsafe_key"),
// "resource.claim_schema:" + the JSON pointer of the offending value, "resource.duplicate_claim" or
// "resource.undeclared_source". Pure: reads no file, keeps no state.
std::optional<std::string> validate_resource_templates(const json::Value& claims,
                                                       const DeclaredNames& field_names,
                                                       const DeclaredNames& input_names);

}  // namespace zarn::app::observation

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

// Checks a board's resource graph ({version, coverage, resources, routes, evidence}): the same structural
// limits, "resource.schema:" + the JSON pointer of the offending value, then "resource.duplicate_id",
// "resource.ambiguous_alias", "resource.evidence_reference", "resource.parent" or "resource.route".
std::optional<std::string> validate_board_resources(const json::Value& graph);

}  // namespace zarn::app::observation

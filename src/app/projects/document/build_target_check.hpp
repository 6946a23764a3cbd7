#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::app::projects {

// The value with the members of every object in ascending byte order of their keys.
json::Value with_sorted_members(const json::Value& value);

// Checks a build target (JSON text) against a project's saved board, board package id and options
// (JSON text). Failures: "Invalid project build target: ...", "Invalid project board options: ...",
// "Project build target does not match the saved board/options",
// "Project build target FQBN does not match its options".
Result<void> validate_project_build_target(std::string_view target_text, std::string_view saved_board,
                                           std::string_view saved_board_package_id,
                                           std::string_view saved_options_text);

// The document's `build_target` as compact text with sorted members, checked against the
// document's own board fields; none when the member is absent or null.
Result<std::optional<std::string>> parse_project_build_target(const json::Object& document);

}  // namespace zarn::app::projects

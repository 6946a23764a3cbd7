#pragma once

#include <filesystem>
#include <string_view>

#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::app::projects {

// An existing single-file project document, read and checked; the messages name the caller's role
// (`label`: "Source", "Destination", "External-open").
Result<json::Value> read_project_inventory(const std::filesystem::path& path, std::string_view label);

// Whether a project handed in from outside reads and checks as a project document.
Result<void> read_external_open_inventory(const std::filesystem::path& path);

}  // namespace zarn::app::projects

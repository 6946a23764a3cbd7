#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/projects/command_records/command_records.hpp"
#include "base/error/error.hpp"

namespace zarn::app::projects {

ProjectOpenError new_project_open_error(std::string code, std::string message);
// Stores `value` (a text becomes a JSON string) under `name`, replacing an earlier value.
ProjectOpenError& add_project_open_error_param(ProjectOpenError& error, std::string_view name,
                                               json::Value value);
// Replaces the raw cause; the message stays.
ProjectOpenError& set_project_open_error_raw_cause(ProjectOpenError& error, std::string raw_cause);
const json::Record<ProjectOpenError>& json_record(json::Tag<ProjectOpenError>);
// An object value with its members in ascending key order ("code", "message", "params", "rawCause");
// no raw cause is null.
json::Value project_open_error_to_value(const ProjectOpenError& error);

const json::Record<PreparedProjectOpen>& json_record(json::Tag<PreparedProjectOpen>);
json::Value serialize_prepared_project_open(const PreparedProjectOpen& open);

// The working directory, asked only for a relative path.
using WorkingDirectory = std::function<Result<std::filesystem::path>()>;
Result<std::filesystem::path> process_working_directory();

// Checks the project file `path` names before the page opens it.
std::expected<PreparedProjectOpen, ProjectOpenError> prepare_project_open_v2(
    std::string_view path, const WorkingDirectory& working_directory = process_working_directory);

}  // namespace zarn::app::projects

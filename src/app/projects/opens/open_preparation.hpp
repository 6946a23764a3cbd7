#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "base/json/codec.hpp"

namespace zarn::app::projects {

// Why a project handed in from outside cannot be opened: a stable code, named parameters (kept in
// name order), the message for the user and the underlying error's own wording.
struct ProjectOpenError {
    std::string code;
    std::map<std::string, json::Value> params;
    std::string message;
    std::optional<std::string> raw_cause;

    friend bool operator==(const ProjectOpenError&, const ProjectOpenError&) = default;
};

ProjectOpenError new_project_open_error(std::string code, std::string message);
// Stores `value` (a text becomes a JSON string) under `name`, replacing an earlier value.
ProjectOpenError& add_project_open_error_param(ProjectOpenError& error, std::string_view name,
                                               json::Value value);
const json::Record<ProjectOpenError>& json_record(json::Tag<ProjectOpenError>);
// An object value with its members in ascending key order ("code", "message", "params", "rawCause");
// no raw cause is null.
json::Value project_open_error_to_value(const ProjectOpenError& error);

// A project file ready for the load command.
struct PreparedProjectOpen {
    std::string path;  // canonical
    std::string name;  // the file name without its extension

    friend bool operator==(const PreparedProjectOpen&, const PreparedProjectOpen&) = default;
};

const json::Record<PreparedProjectOpen>& json_record(json::Tag<PreparedProjectOpen>);
json::Value serialize_prepared_project_open(const PreparedProjectOpen& open);

// The working directory, asked only for a relative path.
using WorkingDirectory = std::function<Result<std::filesystem::path>()>;
Result<std::filesystem::path> process_working_directory();

// Checks the project file `path` names before the page opens it.
std::expected<PreparedProjectOpen, ProjectOpenError> prepare_project_open_v2(
    std::string_view path, const WorkingDirectory& working_directory = process_working_directory);

}  // namespace zarn::app::projects

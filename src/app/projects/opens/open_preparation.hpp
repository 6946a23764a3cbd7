#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::app::projects {

// Why a project handed in from outside cannot be opened: a stable code, named parameters (kept in
// name order), the message for the user and the underlying error's own wording.
struct ProjectOpenError {
    std::string code;
    json::Object params;
    std::string message;
    std::optional<std::string> raw_cause;

    friend bool operator==(const ProjectOpenError&, const ProjectOpenError&) = default;
};

ProjectOpenError new_project_open_error(std::string code, std::string message);
// Stores `value` (a text becomes a JSON string) under `name`, replacing an earlier value.
ProjectOpenError& add_project_open_error_param(ProjectOpenError& error, std::string_view name,
                                               json::Value value);
// {"code","params","message","rawCause"}; no raw cause is null.
json::Value project_open_error_to_value(const ProjectOpenError& error);

// A project file ready for the load command.
struct PreparedProjectOpen {
    std::string path;  // canonical
    std::string name;  // the file name without its extension

    friend bool operator==(const PreparedProjectOpen&, const PreparedProjectOpen&) = default;
};

json::Value serialize_prepared_project_open(const PreparedProjectOpen& open);

// The working directory, asked only for a relative path.
using WorkingDirectory = std::function<Result<std::filesystem::path>()>;
Result<std::filesystem::path> process_working_directory();

// Checks the project file `path` names before the page opens it.
std::expected<PreparedProjectOpen, ProjectOpenError> prepare_project_open_v2(
    std::string_view path, const WorkingDirectory& working_directory = process_working_directory);

}  // namespace zarn::app::projects

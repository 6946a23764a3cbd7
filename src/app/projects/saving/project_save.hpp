#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/ipc_records.hpp"
#include "app/projects/roots/project_list.hpp"
#include "app/projects/sources/project_sources.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::app::projects {

// What the page saves of the open project. Absent board fields leave the stored ones as they are.
struct ProjectContent {
    std::string workspace;  // the workspace serialization text
    std::string code;
    std::optional<std::string> board;
    std::optional<std::string> options;  // JSON text of an object of strings
    std::optional<std::string> board_package_id;
    std::optional<std::string> build_target;  // JSON text
    std::optional<std::vector<dispatch::BlockPackageInventoryInput>> block_packages;
};

// Writes `bytes` unless the file already holds exactly them, so saving an unchanged project touches
// nothing on disk. `path` is one the page's scope resolved: no link on its way is followed.
Result<void> write_if_changed(const std::filesystem::path& path, std::string_view bytes);

// Saves an existing project: a folder ("project.json", "workspace.xml", the sketch named after the
// folder) or a single-file document. Never creates one.
Result<void> save_project(const std::filesystem::path& path, const ProjectContent& content);

// Writes the project as the document `target` (".zarn"/".dovrel"), starting from the document at
// `source_path` or a new one; a folder project saved elsewhere is copied whole into a new folder.
// `content.board` must be given.
Result<ProjectListEntry> save_project_as(ProjectSourceLock& source_lock, const std::filesystem::path& target,
                                         const ProjectContent& content,
                                         const std::optional<std::string>& source_path);

}  // namespace zarn::app::projects

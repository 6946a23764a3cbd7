#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"

namespace zarn::app::projects {

enum class ProjectForm { folder_project, legacy_folder, single_file };

// A rename that has passed every check that touches nothing: the project as placed inside a root, its
// form and the path it will have.
struct ProjectRename {
    ProjectForm form = ProjectForm::single_file;
    std::filesystem::path project;
    std::string new_name;
    std::filesystem::path new_path;
};

Result<ProjectRename> plan_project_rename(const std::filesystem::path& path, std::string_view new_name,
                                          std::span<const std::filesystem::path> roots);

// Renames on disk as planned; the project's document keeps its modification time. Answers the new path.
Result<std::filesystem::path> carry_out_project_rename(const ProjectRename& rename);

// Gives a project a new name on disk and in its document: a folder project (F/F.zarn) is renamed
// with its folder, a folder with "project.json" as a folder, any other document as one file.
// Answers the new document path (the new folder for a folder with "project.json"). Like a delete, it
// only touches what lies inside one of `roots` (never a root itself).
Result<std::filesystem::path> rename_project(const std::filesystem::path& path, std::string_view new_name,
                                             std::span<const std::filesystem::path> roots);

// Removes a project for good: a project document, or what a project folder owns (a folder project's
// document and sources, the files of a folder with "project.json") and the folders left empty. Any
// other folder or file is refused and kept; a link, also one inside a project folder, goes alone and
// its target stays. Only paths inside one of `roots` (never a root itself) are touched. Answers the
// user's own files a project folder kept, sorted.
Result<std::vector<std::filesystem::path>> delete_project(const std::filesystem::path& path,
                                                          std::span<const std::filesystem::path> roots);

}  // namespace zarn::app::projects

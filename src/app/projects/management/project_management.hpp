#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::app::projects {

// Gives a project a new name on disk and in its document: a folder project (F/F.zarn) is renamed
// with its folder, a folder with "project.json" as a folder, any other document as one file.
// Answers the new document path (the new folder for a folder with "project.json"). Like a delete, it
// only touches what lies inside one of `roots` (never a root itself).
Result<std::filesystem::path> rename_project(const std::filesystem::path& path, std::string_view new_name,
                                             std::span<const std::filesystem::path> roots);

// Removes a project file, or a folder with everything in it, for good. Only paths inside one of
// `roots` (never a root itself) are removed; links inside a removed folder go, their targets stay.
Result<void> delete_project(const std::filesystem::path& path, std::span<const std::filesystem::path> roots);

}  // namespace zarn::app::projects

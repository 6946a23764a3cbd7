#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"

namespace zarn::app::projects {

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

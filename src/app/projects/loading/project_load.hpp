#pragma once

#include <filesystem>

#include "app/projects/document/project_document.hpp"
#include "base/error/error.hpp"

namespace zarn::app::projects {

// Opens a project for the block editor: a ".zarn"/".dovrel" document (a damaged one is salvaged
// unless it carries a build target), a Mixly ".mix" file or a folder with "project.json". Reads only.
Result<LoadedProject> load_project(const std::filesystem::path& path);

}  // namespace zarn::app::projects

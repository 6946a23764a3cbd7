#pragma once

#include <filesystem>
#include <optional>
#include <span>

#include "base/error/error.hpp"

namespace zarn::app::projects {

// `path` with its folder resolved and its own last component kept, when it lies inside one of
// `roots` (never a root itself): a link is judged by where it sits, not where it points. None
// when it lies anywhere else, so renames and deletes never reach outside the project folders.
std::optional<std::filesystem::path> placed_inside_roots(const std::filesystem::path& path,
                                                         std::span<const std::filesystem::path> roots);

// Whether `path` (placed inside a root), with every link on it followed, still leads inside one of
// `roots`: a link from the project folders to a file elsewhere does not. A path where nothing is
// leads nowhere else; a dangling link is judged by where it points.
bool leads_inside_roots(const std::filesystem::path& path, std::span<const std::filesystem::path> roots);

// Unlinks one entry (a link itself, never what it leads to); fails with the system's text.
Result<void> remove_file(const std::filesystem::path& path);

}  // namespace zarn::app::projects

#pragma once

#include <filesystem>
#include <optional>
#include <span>

namespace zarn::app::projects {

// `path` with its folder resolved and its own last component kept, when it lies inside one of
// `roots` (never a root itself): a link is judged by where it sits, not where it points. None
// when it lies anywhere else, so renames and deletes never reach outside the project folders.
std::optional<std::filesystem::path> placed_inside_roots(const std::filesystem::path& path,
                                                         std::span<const std::filesystem::path> roots);

}  // namespace zarn::app::projects

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/projects/state_documents/last_working_version.hpp"
#include "base/error/error.hpp"

namespace zarn::app::projects::last_working_version {

// The store below the desktop data root: one folder per project, one per version inside it.
inline constexpr std::string_view k_last_working_version_folder = "last-working-version-v1";
// A version being built; never read, pruned or committed by anyone but its capture.
inline constexpr std::string_view k_staging_prefix = ".tmp-";
inline constexpr std::size_t k_kept_versions = 2;
inline constexpr std::size_t k_metadata_limit_bytes = 25'165'824;

// The project's folder in the store: named by the project's storage key, the same name its recovery
// drafts use. Creates nothing.
std::filesystem::path resolve_version_project_dir(const std::filesystem::path& store_root,
                                                  std::string_view project_path);

// The project name a version records for the project at `project_path`.
std::string version_project_name(std::string_view project_path);

// Makes the versions of `project_dir`, a renamed project's folder already named by the new path's key,
// versions of `new_path`: each readable "baseline.json" names the new path and name. A record that does
// not read is left as it is, for the reader to pass over.
Result<void> refile_last_working_versions(const std::filesystem::path& project_dir, std::string_view new_path);

// `base` joined with a relative path made only of plain names and "." (slashes and backslashes both
// separate); none for an absolute path, a root, a drive or share prefix or "..". Looks at the text only.
std::optional<std::filesystem::path> join_plain_relative_path(const std::filesystem::path& base,
                                                              std::string_view recorded);

// `base` joined with a path recorded inside a version. Only plain names and "." may appear: an
// absolute path, a root, a drive or share prefix or ".." is refused with "可用版本路径越界：" and the
// recorded text. The empty text names `base` itself. Looks at the text only.
Result<std::filesystem::path> join_version_relative_path(const std::filesystem::path& base,
                                                         std::string_view recorded);

// Writes "baseline.json" (the indented record), refusing one over 24 MiB before touching the file.
Result<void> write_last_working_version_metadata(const std::filesystem::path& path,
                                                 const state_documents::LastWorkingVersion& version);

// The names of the project's version folders (links followed; staging folders and unreadable entries
// left out), greatest first: the newest version first.
Result<std::vector<std::string>> list_version_folders(const std::filesystem::path& project_dir);

// Keeps the two version folders of the project with the greatest names (the newest) and removes the
// others; staging folders stay. The first removal that fails stops it with "清理旧可用版本失败 ".
Result<void> prune_last_working_versions(const std::filesystem::path& project_dir);

}  // namespace zarn::app::projects::last_working_version

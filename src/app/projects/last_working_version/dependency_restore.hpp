#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::app::projects::last_working_version {

// What a dependency restore did, in lock order.
struct DependencyRestoreResult {
    std::string core_version;
    std::vector<std::string> restored;
    std::vector<std::string> already_matching;
    std::optional<std::string> backup_root;  // forward slashes; none when nothing was backed up
};

// The result as the command answers it: coreVersion, restored, alreadyMatching, backupRoot.
json::Value dependency_restore_json(const DependencyRestoreResult& result);

// True when `path` lies strictly below one of `roots` (both trimmed, resolved when they exist, with
// forward slashes; letter case counts, as file names keep it here).
bool is_within_managed_library_roots(std::string_view path, const std::vector<std::filesystem::path>& roots);

// Puts the library folders of the project's last working version back where they were copied from:
// only below `managed_roots`, only when `current_core_version` is the recorded one. A folder that
// differs is moved into a backup folder first; one that already matches stays.
Result<DependencyRestoreResult> restore_last_working_dependencies(
    const std::filesystem::path& store_root, const std::vector<std::filesystem::path>& managed_roots,
    std::string_view project_path, std::string_view current_core_version);

}  // namespace zarn::app::projects::last_working_version

#include "app/projects/history/project_history.hpp"

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/projects/last_working_version/version_store.hpp"
#include "app/projects/state_stores/checkpoint_store.hpp"
#include "app/projects/state_stores/project_storage.hpp"
#include "app/projects/state_stores/recovery_draft_store.hpp"
#include "base/uuid/uuid.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::app::projects::history {

namespace fs = std::filesystem;

namespace {

// The stores read only folders named by a storage key, so a folder renamed to this prefix is out of
// every listing and retention pass before its removal starts.
constexpr std::string_view k_removed_prefix = ".removed-";

Result<fs::path> aside_name(const fs::path& folder) {
    const uuid::Uuid id = ZARN_TRY(uuid::random_uuid_v4());
    return folder.parent_path() /
           fmt::format("{}{}-{}", k_removed_prefix, folder.filename().string(), uuid::to_simple_text(id));
}

// Empty when the folder is gone (or was never there); else what is left and why.
std::string remove_folder(const fs::path& folder) {
    if (!state_stores::metadata_readable(folder)) {
        return {};
    }
    const Result<fs::path> aside = aside_name(folder);
    if (!aside) {
        return fmt::format("{}: {}", folder.string(), aside.error().message);
    }
    if (std::rename(folder.c_str(), aside->c_str()) != 0) {
        const platform::fs::SystemError error{errno};
        return error.code == ENOENT ? std::string() : fmt::format("{}: {}", folder.string(), error.text());
    }
    std::error_code error;
    fs::remove_all(*aside, error);
    return error ? fmt::format("{}: {}", aside->string(), error.message()) : std::string();
}

}  // namespace

std::vector<std::string> project_keys(std::string_view project_path) {
    std::vector<std::string> keys{std::string(project_path)};
    const fs::path path(project_path);
    std::error_code error;
    if (fs::is_directory(path, error) && path.has_filename()) {
        keys.push_back((path / (path.filename().string() + ".zarn")).string());
    } else if (path.extension() == ".zarn" && path.stem() == path.parent_path().filename()) {
        keys.push_back(path.parent_path().string());
    }
    return keys;
}

std::vector<fs::path> project_history_folders(const fs::path& desktop_data_root, std::string_view project_path) {
    std::vector<fs::path> folders;
    for (const std::string& key : project_keys(project_path)) {
        folders.push_back(state_stores::project_recovery_drafts_dir(
            desktop_data_root / state_stores::k_recovery_drafts_folder, key));
        folders.push_back(state_stores::project_checkpoints_dir(
            desktop_data_root / state_stores::k_project_checkpoints_folder, key));
        folders.push_back(last_working_version::resolve_version_project_dir(
            desktop_data_root / last_working_version::k_last_working_version_folder, key));
    }
    return folders;
}

ProjectStoreFolders project_store_folders(const fs::path& desktop_data_root, std::string_view project_path) {
    ProjectStoreFolders folders;
    for (const std::string& key : project_keys(project_path)) {
        folders.drafts.push_back(state_stores::project_recovery_drafts_dir(
            desktop_data_root / state_stores::k_recovery_drafts_folder, key));
        folders.checkpoints.push_back(state_stores::project_checkpoints_dir(
            desktop_data_root / state_stores::k_project_checkpoints_folder, key));
        folders.versions.push_back(last_working_version::resolve_version_project_dir(
            desktop_data_root / last_working_version::k_last_working_version_folder, key));
    }
    return folders;
}

Result<void> move_project_history(const fs::path& desktop_data_root, const ProjectStoreFolders& before,
                                  std::string_view new_path) {
    const ProjectStoreFolders after = project_store_folders(desktop_data_root, new_path);
    std::vector<fs::path> moved;
    for (const fs::path& folder : before.drafts) {
        if (std::ranges::find(after.drafts, folder) == after.drafts.end()) {
            ZARN_TRY(state_stores::refile_recovery_drafts(
                folder, desktop_data_root / state_stores::k_recovery_drafts_folder, new_path,
                std::chrono::system_clock::now()));
            moved.push_back(folder);
        }
    }
    for (const fs::path& folder : before.checkpoints) {
        if (std::ranges::find(after.checkpoints, folder) == after.checkpoints.end()) {
            ZARN_TRY(state_stores::refile_project_checkpoints(
                folder, desktop_data_root / state_stores::k_project_checkpoints_folder, new_path));
            moved.push_back(folder);
        }
    }
    // The versions name no path inside: the folder moves whole, unless the new path has versions already.
    for (const fs::path& folder : before.versions) {
        std::error_code error;
        if (std::ranges::find(after.versions, folder) == after.versions.end() && fs::is_directory(folder, error) &&
            !fs::exists(after.versions.front(), error)) {
            if (fs::rename(folder, after.versions.front(), error); error) {
                return fail("{}: {}", folder.string(), error.message());
            }
        }
    }
    // An old folder left behind holds copies only: nothing is lost, and a project of the old name later
    // is told apart by it as by any kept history.
    (void)remove_project_history(std::move(moved));
    return {};
}

bool keeps_project_history(const fs::path& desktop_data_root, const fs::path& document) {
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(document, error);
    std::vector<fs::path> folders = project_history_folders(desktop_data_root, document.string());
    if (!error) {
        std::ranges::move(project_history_folders(desktop_data_root, resolved.string()), std::back_inserter(folders));
    }
    return std::ranges::any_of(folders, state_stores::metadata_readable);
}

Result<void> remove_project_history(std::vector<fs::path> folders) {
    std::ranges::sort(folders);
    const auto [first, last] = std::ranges::unique(folders);
    folders.erase(first, last);
    std::vector<std::string> left;
    for (const fs::path& folder : folders) {
        if (std::string failure = remove_folder(folder); !failure.empty()) {
            left.push_back(std::move(failure));
        }
    }
    if (!left.empty()) {
        return fail("Project deleted, but its drafts, checkpoints or last working versions could not be removed: {}", fmt::join(left, "; "));
    }
    return {};
}

}  // namespace zarn::app::projects::history

#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"

namespace zarn::app::projects::history {

// The paths the stores may key one project by: the path given and, for a folder project, both its
// folder and its document (F and F/F.zarn), as the page opens either.
std::vector<std::string> project_keys(std::string_view project_path);

// The folders the recovery draft, checkpoint and last working version stores keep for each of the
// project's keys, present or not. The stores key a path by what it resolves to at the moment, so a
// caller about to delete a project asks while it still exists and again once it is gone.
std::vector<std::filesystem::path> project_history_folders(const std::filesystem::path& desktop_data_root,
                                                           std::string_view project_path);

// True when any store still keeps a folder for the would-be project document `document`, as it will
// resolve once created.
bool keeps_project_history(const std::filesystem::path& desktop_data_root, const std::filesystem::path& document);

// A project's folders in the drafts, checkpoint and last working version stores, for each of its keys,
// present or not.
struct ProjectStoreFolders {
    std::vector<std::filesystem::path> drafts;
    std::vector<std::filesystem::path> checkpoints;
    std::vector<std::filesystem::path> versions;
};
ProjectStoreFolders project_store_folders(const std::filesystem::path& desktop_data_root,
                                          std::string_view project_path);

// After a rename: files the drafts and checkpoints of `before` (the old path's folders, listed while it
// still existed) under `new_path` and moves its last working versions there, then removes the old
// folders (one that cannot be removed holds only copies), so the renamed project keeps its safety net.
Result<void> move_project_history(const std::filesystem::path& desktop_data_root, const ProjectStoreFolders& before,
                                  std::string_view new_path);

// Takes each folder out of its store's reach in one rename (to a hidden name the stores never read)
// and then removes it, so no reader ever sees a half-removed history. Missing folders are skipped. A
// folder that cannot be moved or removed is named in the error, with the reason.
Result<void> remove_project_history(std::vector<std::filesystem::path> folders);

}  // namespace zarn::app::projects::history

#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/projects/state_documents/project_checkpoint.hpp"
#include "app/records/recovery_drafts.hpp"
#include "base/error/error.hpp"

namespace zarn::app::projects::state_stores {

using records::CreateProjectCheckpointInput;
using records::ProjectCheckpointSummary;
using state_documents::ProjectCheckpoint;

// A checkpoint file is never larger; creation refuses a bigger record.
inline constexpr std::uint64_t k_max_checkpoint_bytes = 5ULL * 1024 * 1024;
// What creation leaves of a project's checkpoints: the newest that fit both bounds.
inline constexpr std::size_t k_max_kept_checkpoints = 20;
inline constexpr std::uint64_t k_max_kept_checkpoint_bytes = 40ULL * 1024 * 1024;

struct LoadedProjectCheckpoint {
    std::filesystem::path path;
    ProjectCheckpoint checkpoint;
    std::uint64_t byte_size = 0;  // as the file system reported it before the read
};

// The project's folder in the checkpoint store, named by its checkpoint storage key. Creates nothing.
std::filesystem::path project_checkpoints_dir(const std::filesystem::path& root, std::string_view project_path);

ProjectCheckpointSummary summarize_project_checkpoint(const LoadedProjectCheckpoint& loaded);

// Reads and checks one checkpoint file: size bound, record, build target, schema version. The id
// and the project path are not compared with anything here.
Result<LoadedProjectCheckpoint> read_project_checkpoint(const std::filesystem::path& file);

// Every readable "*.checkpoint.json" file of a project folder, newest first (ties: greater id
// first). A missing folder has none; unreadable files are passed over and left in place.
Result<std::vector<LoadedProjectCheckpoint>> scan_project_checkpoints(const std::filesystem::path& folder);

// Makes the readable checkpoints of `folder`, a renamed project's folder already named by the new
// path's key, checkpoints of `new_path`, each naming its new path and name.
Result<void> refile_project_checkpoints(const std::filesystem::path& folder, std::string_view new_path);

// Writes a new checkpoint taken at `now`, prunes the project's older ones to the bounds and answers
// the new file's summary.
Result<ProjectCheckpointSummary> create_project_checkpoint_file(const std::filesystem::path& root,
                                                                const CreateProjectCheckpointInput& input,
                                                                std::chrono::system_clock::time_point now);

Result<std::vector<ProjectCheckpointSummary>> list_project_checkpoints_for_project(
    const std::filesystem::path& root, std::string_view project_path);

// The stored checkpoint, refused when its id or its project does not match the request.
Result<ProjectCheckpoint> load_project_checkpoint_file(const std::filesystem::path& root,
                                                       std::string_view project_path, std::string_view id);

// Removes the checkpoint's file without reading it; a missing file counts as removed.
Result<void> delete_project_checkpoint_file(const std::filesystem::path& root, std::string_view project_path,
                                            std::string_view id);

}  // namespace zarn::app::projects::state_stores

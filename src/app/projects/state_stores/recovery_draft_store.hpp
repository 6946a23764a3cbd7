#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/recovery_drafts.hpp"
#include "base/error/error.hpp"

namespace zarn::app::projects::state_stores {

using records::RecoveryDraft;
using records::RecoveryDraftSummary;
using records::SaveRecoveryDraftInput;

// A draft file, and the counted input of a save, is never larger.
inline constexpr std::uint64_t k_max_recovery_draft_bytes = 8ULL * 1024 * 1024;
// What a save leaves of one project's drafts and of all drafts: the newest that fit both bounds.
inline constexpr std::size_t k_max_kept_project_drafts = 3;
inline constexpr std::uint64_t k_max_kept_project_draft_bytes = 20ULL * 1024 * 1024;
inline constexpr std::size_t k_max_kept_drafts = 120;
inline constexpr std::uint64_t k_max_kept_draft_bytes = 128ULL * 1024 * 1024;

struct LoadedRecoveryDraft {
    std::filesystem::path path;
    RecoveryDraft draft;
    std::uint64_t byte_size = 0;  // as the file system reported it before the read
};

// The project's folder in the drafts store; the caller has refused a blank path.
std::filesystem::path project_recovery_drafts_dir(const std::filesystem::path& drafts_root,
                                                  std::string_view project_path);

// "sha256:" and 64 lower-case hex digits from a padded, prefixed or upper-case digest; otherwise
// `label` + " must be a SHA-256 digest".
Result<std::string> normalize_sha256_digest(std::string_view value, std::string_view label);

// The workspace must be a JSON object, the board options any JSON value.
Result<void> validate_recovery_draft_json(std::string_view workspace_json, std::string_view options);

// The digest of the editor state as the page computes it: the compact JSON array of the tag and the
// texts exactly as given, the build target last when there is one.
std::string compute_recovery_full_state_hash(std::string_view workspace_json, std::string_view source_code,
                                             std::string_view board, std::string_view fqbn,
                                             std::string_view board_package_id, std::string_view options,
                                             const std::optional<std::string>& build_target);

// None for an absent or blank time, else the trimmed text when it is an RFC 3339 date-time.
Result<std::optional<std::string>> normalize_disk_baseline_time(const std::optional<std::string>& time);

RecoveryDraftSummary summarize_recovery_draft(const LoadedRecoveryDraft& loaded);

// Reads one draft file and refuses anything but a complete, self-consistent draft of the project
// whose folder holds it; the error is the damage message.
Result<LoadedRecoveryDraft> read_recovery_draft(const std::filesystem::path& file);

// Moves a damaged draft into "_quarantine" of its folder under a fresh name; answers that path.
Result<std::filesystem::path> quarantine_recovery_draft(const std::filesystem::path& file,
                                                        std::string_view damage);

// Deletes a file; one that is already gone counts as deleted.
Result<void> remove_draft_file_if_present(const std::filesystem::path& file);

// One project's drafts, newest first. Temporary files of writers dead for an hour by `now` are
// removed and damaged drafts quarantined on the way; a missing folder has none.
Result<std::vector<LoadedRecoveryDraft>> scan_recovery_drafts(const std::filesystem::path& folder,
                                                              std::chrono::system_clock::time_point now);

// Files the page's unsaved state as a new draft taken at `now`, unless the newest draft already
// holds it; prunes both retentions, never the draft just written, and answers the stored draft.
Result<RecoveryDraftSummary> save_recovery_draft_file(const std::filesystem::path& drafts_root,
                                                      const SaveRecoveryDraftInput& input,
                                                      std::chrono::system_clock::time_point now);

Result<std::vector<RecoveryDraftSummary>> list_recovery_drafts_for_project(
    const std::filesystem::path& drafts_root, std::string_view project_path);

// A damaged draft is quarantined and refused with the place it went to.
Result<RecoveryDraft> load_recovery_draft_file(const std::filesystem::path& drafts_root,
                                               std::string_view project_path, std::string_view draft_id);

// Removes the draft's file without reading it; a missing file counts as removed.
Result<void> delete_recovery_draft_file(const std::filesystem::path& drafts_root,
                                        std::string_view project_path, std::string_view draft_id);

// A draft made against the project as it was before a rename stands on the renamed project: the
// rename changed nothing but the name.
struct DraftRebase {
    std::string from_hash;  // the project's baseline digest before the rename
    records::ProjectRecoveryBaseline to;
};

// Makes the drafts of `folder`, a renamed project's folder already named by the new path's key, drafts
// of `new_path`: each names the new path and name (and the new path's identity when it had the path's
// identity), and each made against `rebase`'s old baseline stands on the new one. Rewriting a draft
// twice changes nothing.
Result<void> refile_recovery_drafts(const std::filesystem::path& folder, std::string_view new_path,
                                    const std::optional<DraftRebase>& rebase);

// Removes every recovery draft of the project (its whole folder, quarantine included); a project
// without a drafts folder has nothing to remove.
Result<void> discard_project_recovery_drafts_dir(const std::filesystem::path& drafts_root,
                                                 std::string_view project_path);

}  // namespace zarn::app::projects::state_stores

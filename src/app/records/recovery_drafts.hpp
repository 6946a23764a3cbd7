#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/codec.hpp"

namespace zarn::app::records {

// Recovery drafts and checkpoint inputs and results; the stored checkpoint is `ProjectCheckpoint`.
// Everything is written compact with every member; the readers skip unknown members. Hashes are
// "sha256:" and 64 lower-case hex digits; the drafts feature checks every value after reading.

inline constexpr std::uint32_t k_recovery_draft_schema_version = 1;

// One stored recovery draft, also the result of load_recovery_draft.
struct RecoveryDraft {
    std::uint32_t schema_version = 0;
    std::string id;
    std::string project_id;
    std::string project_path;
    std::string project_name;
    std::string created_at;
    std::string disk_baseline_hash;
    std::optional<std::string> disk_baseline_modified_at;
    std::string full_state_hash;
    std::string workspace_json;
    std::string source_code;
    std::string board;
    std::string fqbn;
    std::string board_package_id;             // "" when absent
    std::string options;                      // JSON object text
    std::optional<std::string> build_target;  // compact JSON text of a ProjectBuildTarget

    friend bool operator==(const RecoveryDraft&, const RecoveryDraft&) = default;
};

// The argument "input" of save_recovery_draft.
struct SaveRecoveryDraftInput {
    std::string project_path;
    std::optional<std::string> project_id;
    std::string disk_baseline_hash;  // "" when absent
    std::optional<std::string> disk_baseline_modified_at;
    std::string workspace_json;
    std::string source_code;
    std::string board;
    std::string fqbn;
    std::string board_package_id;  // "" when absent
    std::string options;
    std::optional<std::string> build_target;
    std::optional<std::string> expected_full_state_hash;

    friend bool operator==(const SaveRecoveryDraftInput&, const SaveRecoveryDraftInput&) = default;
};

// A draft as stored, without its workspace and code; the result of save_recovery_draft and the
// elements of list_recovery_drafts.
struct RecoveryDraftSummary {
    std::uint32_t schema_version = 0;
    std::string id;
    std::string project_id;
    std::string project_path;
    std::string project_name;
    std::string created_at;
    std::string disk_baseline_hash;
    std::optional<std::string> disk_baseline_modified_at;
    std::string full_state_hash;
    std::string board;
    std::string fqbn;
    std::string board_package_id;
    std::string options;
    std::optional<std::string> build_target;
    std::uint64_t byte_size = 0;  // of the stored draft file

    friend bool operator==(const RecoveryDraftSummary&, const RecoveryDraftSummary&) = default;
};

// The summary of `draft` stored in a file of `byte_size` bytes.
RecoveryDraftSummary recovery_draft_summary(const RecoveryDraft& draft, std::uint64_t byte_size);

// The result of get_project_recovery_baseline.
struct ProjectRecoveryBaseline {
    std::string project_path;
    std::string project_id;
    std::string sha256;                      // "sha256:" and 64 hex digits
    std::optional<std::string> modified_at;  // RFC 3339 UTC, three fraction digits, "Z"
    std::uint64_t byte_size = 0;             // of what was hashed

    friend bool operator==(const ProjectRecoveryBaseline&, const ProjectRecoveryBaseline&) = default;
};

// The argument "input" of create_project_checkpoint.
struct CreateProjectCheckpointInput {
    std::string project_path;
    std::string reason;
    std::string workspace_json;
    std::string code;
    std::string board;
    std::string board_package_id;  // "" when absent
    std::string options;
    std::optional<std::string> build_target;
    std::uint32_t block_count = 0;

    friend bool operator==(const CreateProjectCheckpointInput&,
                           const CreateProjectCheckpointInput&) = default;
};

// The result of create_project_checkpoint and the elements of list_project_checkpoints.
struct ProjectCheckpointSummary {
    std::string id;
    std::string project_name;
    std::string reason;
    std::string created_at;
    std::string board;
    std::string board_package_id;
    std::uint32_t block_count = 0;
    std::uint64_t byte_size = 0;  // of the stored checkpoint file

    friend bool operator==(const ProjectCheckpointSummary&, const ProjectCheckpointSummary&) = default;
};

const json::Record<RecoveryDraft>& json_record(json::Tag<RecoveryDraft>);
const json::Record<SaveRecoveryDraftInput>& json_record(json::Tag<SaveRecoveryDraftInput>);
const json::Record<RecoveryDraftSummary>& json_record(json::Tag<RecoveryDraftSummary>);
const json::Record<ProjectRecoveryBaseline>& json_record(json::Tag<ProjectRecoveryBaseline>);
const json::Record<CreateProjectCheckpointInput>& json_record(json::Tag<CreateProjectCheckpointInput>);
const json::Record<ProjectCheckpointSummary>& json_record(json::Tag<ProjectCheckpointSummary>);

}  // namespace zarn::app::records

/*
 * Maps six plain structs to JSON and back, and builds the summary of a draft. The Tag type picks a
 * json_record overload, which returns one table pairing each struct member with its key. Reading
 * and writing share that table, so a renamed key changes what is written and also what older text
 * must contain to be read. Members without an option must be present in the text.
 */
#include "app/records/recovery_drafts.hpp"

#include "app/records/member_options.hpp"

namespace zarn::app::records {

using json::member;

// Filled by position, so the list has to follow the member order of RecoveryDraftSummary. Many
// neighbours are strings: swapping board and fqbn here would still compile and give a wrong
// summary. The draft does not know the size of its own file, so the caller passes it.
RecoveryDraftSummary recovery_draft_summary(const RecoveryDraft& draft, std::uint64_t byte_size) {
    return {draft.schema_version,
            draft.id,
            draft.project_id,
            draft.project_path,
            draft.project_name,
            draft.created_at,
            draft.disk_baseline_hash,
            draft.disk_baseline_modified_at,
            draft.full_state_hash,
            draft.board,
            draft.fqbn,
            draft.board_package_id,
            draft.options,
            draft.build_target,
            byte_size};
}

const json::Record<RecoveryDraft>& json_record(json::Tag<RecoveryDraft>) {
    using Draft = RecoveryDraft;
    // Built on the first call, which C++ makes thread-safe, and shared by later calls. A draft
    // without boardPackageId reads as "", while a missing diskBaselineModifiedAt or buildTarget
    // stays an empty optional. schemaVersion has no default, so a draft lacking it fails to read
    // instead of passing as version 0.
    static const json::Record<Draft> record{
        "RecoveryDraft",
        {member<&Draft::schema_version>("schemaVersion"), member<&Draft::id>("id"),
         member<&Draft::project_id>("projectId"), member<&Draft::project_path>("projectPath"),
         member<&Draft::project_name>("projectName"), member<&Draft::created_at>("createdAt"),
         member<&Draft::disk_baseline_hash>("diskBaselineHash"),
         member<&Draft::disk_baseline_modified_at>("diskBaselineModifiedAt", k_optional),
         member<&Draft::full_state_hash>("fullStateHash"), member<&Draft::workspace_json>("workspaceJson"),
         member<&Draft::source_code>("sourceCode"), member<&Draft::board>("board"),
         member<&Draft::fqbn>("fqbn"), member<&Draft::board_package_id>("boardPackageId", k_defaulted),
         member<&Draft::options>("options"), member<&Draft::build_target>("buildTarget", k_optional)}};
    return record;
}

const json::Record<SaveRecoveryDraftInput>& json_record(json::Tag<SaveRecoveryDraftInput>) {
    using Input = SaveRecoveryDraftInput;
    // There is no key for the id, creation time, project name, schema version or full state hash,
    // so whoever turns this input into a RecoveryDraft has to supply them. projectId and
    // diskBaselineHash may be missing here, yet a stored draft must name both.
    static const json::Record<Input> record{
        "SaveRecoveryDraftInput",
        {member<&Input::project_path>("projectPath"), member<&Input::project_id>("projectId", k_optional),
         member<&Input::disk_baseline_hash>("diskBaselineHash", k_defaulted),
         member<&Input::disk_baseline_modified_at>("diskBaselineModifiedAt", k_optional),
         member<&Input::workspace_json>("workspaceJson"), member<&Input::source_code>("sourceCode"),
         member<&Input::board>("board"), member<&Input::fqbn>("fqbn"),
         member<&Input::board_package_id>("boardPackageId", k_defaulted), member<&Input::options>("options"),
         member<&Input::build_target>("buildTarget", k_optional),
         member<&Input::expected_full_state_hash>("expectedFullStateHash", k_optional)}};
    return record;
}

const json::Record<RecoveryDraftSummary>& json_record(json::Tag<RecoveryDraftSummary>) {
    using Summary = RecoveryDraftSummary;
    // Shared members keep the draft's keys, so change both tables together. boardPackageId needs
    // no default here: a summary is copied from a draft in which a missing id is already "".
    static const json::Record<Summary> record{
        "RecoveryDraftSummary",
        {member<&Summary::schema_version>("schemaVersion"), member<&Summary::id>("id"),
         member<&Summary::project_id>("projectId"), member<&Summary::project_path>("projectPath"),
         member<&Summary::project_name>("projectName"), member<&Summary::created_at>("createdAt"),
         member<&Summary::disk_baseline_hash>("diskBaselineHash"),
         member<&Summary::disk_baseline_modified_at>("diskBaselineModifiedAt", k_optional),
         member<&Summary::full_state_hash>("fullStateHash"), member<&Summary::board>("board"),
         member<&Summary::fqbn>("fqbn"), member<&Summary::board_package_id>("boardPackageId"),
         member<&Summary::options>("options"), member<&Summary::build_target>("buildTarget", k_optional),
         member<&Summary::byte_size>("byteSize")}};
    return record;
}

const json::Record<ProjectRecoveryBaseline>& json_record(json::Tag<ProjectRecoveryBaseline>) {
    using Baseline = ProjectRecoveryBaseline;
    // Only modifiedAt may be missing; a baseline without its hash or size does not read.
    static const json::Record<Baseline> record{
        "ProjectRecoveryBaseline",
        {member<&Baseline::project_path>("projectPath"), member<&Baseline::project_id>("projectId"),
         member<&Baseline::sha256>("sha256"), member<&Baseline::modified_at>("modifiedAt", k_optional),
         member<&Baseline::byte_size>("byteSize")}};
    return record;
}

const json::Record<CreateProjectCheckpointInput>& json_record(json::Tag<CreateProjectCheckpointInput>) {
    using Input = CreateProjectCheckpointInput;
    // The source text is keyed "code" here but "sourceCode" in the drafts, and there is no fqbn,
    // so the two inputs are not interchangeable.
    static const json::Record<Input> record{
        "CreateProjectCheckpointInput",
        {member<&Input::project_path>("projectPath"), member<&Input::reason>("reason"),
         member<&Input::workspace_json>("workspaceJson"), member<&Input::code>("code"),
         member<&Input::board>("board"), member<&Input::board_package_id>("boardPackageId", k_defaulted),
         member<&Input::options>("options"), member<&Input::build_target>("buildTarget", k_optional),
         member<&Input::block_count>("blockCount")}};
    return record;
}

const json::Record<ProjectCheckpointSummary>& json_record(json::Tag<ProjectCheckpointSummary>) {
    using Summary = ProjectCheckpointSummary;
    // No member is optional, so the code that fills this struct has to set each one.
    static const json::Record<Summary> record{
        "ProjectCheckpointSummary",
        {member<&Summary::id>("id"), member<&Summary::project_name>("projectName"),
         member<&Summary::reason>("reason"), member<&Summary::created_at>("createdAt"),
         member<&Summary::board>("board"), member<&Summary::board_package_id>("boardPackageId"),
         member<&Summary::block_count>("blockCount"), member<&Summary::byte_size>("byteSize")}};
    return record;
}

}  // namespace zarn::app::records

/*
 * Describes the summary and the file entries of a submission package's manifest for the JSON
 * codec. The two records are separate, and a file entry takes its role through the enumeration.
 * Only names, presence and types are settled here; whether digests, counts and paths agree with
 * the package is for the code that uses them.
 */
#include "app/projects/state_documents/project_submission.hpp"

namespace zarn::app::projects::state_documents {

using json::member;

const json::Record<ProjectSubmissionSummary>& json_record(json::Tag<ProjectSubmissionSummary>) {
    using Summary = ProjectSubmissionSummary;
    // Marks members whose value may be unknown. None and zero stay distinct: hardwarePsramBytes of
    // 0 is a stated amount, while none states nothing, and the member-by-member comparison treats
    // two such summaries as different.
    constexpr json::MemberOptions k_optional{.presence = json::Presence::optional};
    // The list has to cover every field of the struct. A field left out would be neither written
    // nor read back, and a stored summary would then differ from a freshly derived one wherever
    // that field is not at its default. The lock's availability and its digest are independent
    // members, so true without a digest is still readable.
    static const json::Record<Summary> record{
        "ProjectSubmissionSummary",
        {member<&Summary::project_name>("projectName"),
         member<&Summary::block_count>("blockCount"),
         member<&Summary::workspace_sha256>("workspaceSha256"),
         member<&Summary::generated_code_sha256>("generatedCodeSha256"),
         member<&Summary::board_name>("boardName"),
         member<&Summary::board_id>("boardId"),
         member<&Summary::board_package_id>("boardPackageId"),
         member<&Summary::fqbn>("fqbn"),
         member<&Summary::core_id>("coreId"),
         member<&Summary::core_version>("coreVersion", k_optional),
         member<&Summary::compile_state>("compileState"),
         member<&Summary::compile_recorded_at>("compileRecordedAt", k_optional),
         member<&Summary::flash_used_bytes>("flashUsedBytes", k_optional),
         member<&Summary::flash_total_bytes>("flashTotalBytes", k_optional),
         member<&Summary::ram_used_bytes>("ramUsedBytes", k_optional),
         member<&Summary::ram_total_bytes>("ramTotalBytes", k_optional),
         member<&Summary::dependency_lock_available>("dependencyLockAvailable"),
         member<&Summary::dependency_lock_sha256>("dependencyLockSha256", k_optional),
         member<&Summary::dependency_count>("dependencyCount"),
         member<&Summary::dependencies_all_versioned>("dependenciesAllVersioned"),
         member<&Summary::hardware_state>("hardwareState"),
         member<&Summary::hardware_chip>("hardwareChip", k_optional),
         member<&Summary::hardware_flash_bytes>("hardwareFlashBytes", k_optional),
         member<&Summary::hardware_psram_bytes>("hardwarePsramBytes", k_optional),
         member<&Summary::checkpoint_count>("checkpointCount"),
         member<&Summary::health_summary>("healthSummary"),
         member<&Summary::health_pass_count>("healthPassCount"),
         member<&Summary::health_warning_count>("healthWarningCount"),
         member<&Summary::health_error_count>("healthErrorCount"),
         member<&Summary::health_info_count>("healthInfoCount")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Enumeration<ProjectSubmissionFileRole>& json_enumeration(json::Tag<ProjectSubmissionFileRole>) {
    using Role = ProjectSubmissionFileRole;
    // These names use underscores, whereas the migration operations use hyphens; a role spelled
    // "build-evidence" does not match.
    static const json::Enumeration<Role> enumeration{"ProjectSubmissionFileRole",
                                                     {{Role::acceptance_report, "acceptance_report"},
                                                      {Role::printable_report, "printable_report"},
                                                      {Role::editable_project, "editable_project"},
                                                      {Role::generated_source, "generated_source"},
                                                      {Role::dependency_lock, "dependency_lock"},
                                                      {Role::build_evidence, "build_evidence"}}};
    return enumeration;
}

const json::Record<ProjectSubmissionFileRecord>& json_record(json::Tag<ProjectSubmissionFileRecord>) {
    using File = ProjectSubmissionFileRecord;
    // Path and role are read independently. An entry with the role "dependency_lock" and the path
    // "source/generated.ino" passes the reader, so the pairing has to be checked by the caller.
    static const json::Record<File> record{
        "ProjectSubmissionFileRecord",
        {member<&File::path>("path"), member<&File::role>("role"), member<&File::size>("size"),
         member<&File::sha256>("sha256"), member<&File::redacted>("redacted")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

}  // namespace zarn::app::projects::state_documents

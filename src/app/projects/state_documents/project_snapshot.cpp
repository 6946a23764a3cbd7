/*
 * Describes the project part of a last working version for the JSON codec; it has no read or write
 * function of its own because it travels inside that larger record.
 */
#include "app/projects/state_documents/project_snapshot.hpp"

namespace zarn::app::projects::state_documents {

using json::member;

const json::Record<ProjectSnapshot>& json_record(json::Tag<ProjectSnapshot>) {
    using Snapshot = ProjectSnapshot;
    // An unknown member in this nested object fails the read of the whole enclosing version. Both
    // digests are stored, not computed, so a changed workspace or code text needs its digest
    // renewed by the caller.
    static const json::Record<Snapshot> record{
        "ProjectSnapshot",
        {member<&Snapshot::original_path>("originalPath"), member<&Snapshot::name>("name"),
         member<&Snapshot::workspace_json>("workspaceJson"),
         member<&Snapshot::workspace_sha256>("workspaceSha256"),
         member<&Snapshot::generated_code>("generatedCode"),
         member<&Snapshot::generated_code_sha256>("generatedCodeSha256"), member<&Snapshot::board>("board"),
         member<&Snapshot::board_package_id>("boardPackageId", {.presence = json::Presence::defaulted}),
         member<&Snapshot::board_options_json>("boardOptionsJson"),
         member<&Snapshot::block_count>("blockCount")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

}  // namespace zarn::app::projects::state_documents

/*
 * Describes a project checkpoint for the JSON codec and converts it to and from the text of its
 * file. Both directions use the one record, and nothing here compares the schema version with its
 * constant.
 */
#include "app/projects/state_documents/project_checkpoint.hpp"

namespace zarn::app::projects::state_documents {

using json::member;

const json::Record<ProjectCheckpoint>& json_record(json::Tag<ProjectCheckpoint>) {
    using Checkpoint = ProjectCheckpoint;
    // An absent boardPackageId becomes an empty string, so after reading it cannot be told from
    // one stored as empty. The workspace and the options are JSON held as strings: the codec
    // escapes them as text and does not look inside, so malformed inner JSON does not fail the
    // read.
    static const json::Record<Checkpoint> record{
        "ProjectCheckpoint",
        {member<&Checkpoint::schema_version>("schemaVersion"), member<&Checkpoint::id>("id"),
         member<&Checkpoint::project_path>("projectPath"), member<&Checkpoint::project_name>("projectName"),
         member<&Checkpoint::reason>("reason"), member<&Checkpoint::created_at>("createdAt"),
         member<&Checkpoint::workspace_json>("workspaceJson"), member<&Checkpoint::code>("code"),
         member<&Checkpoint::board>("board"),
         member<&Checkpoint::board_package_id>("boardPackageId", {.presence = json::Presence::defaulted}),
         member<&Checkpoint::options>("options"), member<&Checkpoint::build_target>("buildTarget"),
         member<&Checkpoint::block_count>("blockCount")}};
    return record;
}

Result<ProjectCheckpoint> deserialize_project_checkpoint(std::string_view text) {
    return json::read_document<ProjectCheckpoint>(text);
}

std::string serialize_project_checkpoint(const ProjectCheckpoint& checkpoint) {
    return json::serialize(checkpoint, json::Layout::compact);
}

}  // namespace zarn::app::projects::state_documents

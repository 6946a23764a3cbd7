/*
 * Describes the JSON form of the upload manifest, its nested records and a compilation database
 * row. The manifest's three records refuse unknown members, while the row tolerates them.
 */
#include "app/records/upload_artifacts.hpp"

#include "app/records/member_options.hpp"

namespace zarn::app::records {

using json::member;

namespace {

// Passed by the three manifest records, so a misspelt or added key makes the read fail instead of
// being dropped unnoticed.
constexpr json::UnknownMembers k_reject = json::UnknownMembers::reject;

}  // namespace

const json::Record<PartitionDefinitionRecord>& json_record(json::Tag<PartitionDefinitionRecord>) {
    static const json::Record<PartitionDefinitionRecord> record{
        "PartitionDefinitionRecord",
        {member<&PartitionDefinitionRecord::path>("path"),
         member<&PartitionDefinitionRecord::sha256>("sha256")},
        {.unknown = k_reject}};
    return record;
}

const json::Record<UploadArtifactRecord>& json_record(json::Tag<UploadArtifactRecord>) {
    using Artifact = UploadArtifactRecord;
    // Only flashAddress may be missing; path, role, size and sha256 are required of every
    // artifact.
    static const json::Record<Artifact> record{
        "UploadArtifactRecord",
        {member<&Artifact::path>("path"), member<&Artifact::role>("role"),
         member<&Artifact::flash_address>("flashAddress", k_optional), member<&Artifact::size>("size"),
         member<&Artifact::sha256>("sha256")},
        {.unknown = k_reject}};
    return record;
}

const json::Record<UploadArtifactManifest>& json_record(json::Tag<UploadArtifactManifest>) {
    using Manifest = UploadArtifactManifest;
    // Nested values are read through the two records above, so one unknown key inside a single
    // artifact fails the whole manifest.
    static const json::Record<Manifest> record{
        "UploadArtifactManifest",
        {member<&Manifest::schema_version>("schemaVersion"),
         member<&Manifest::canonical_fqbn>("canonicalFqbn"),
         member<&Manifest::build_signature>("buildSignature"),
         member<&Manifest::partition_definition>("partitionDefinition", k_optional),
         member<&Manifest::artifacts>("artifacts")},
        {.unknown = k_reject}};
    return record;
}

const json::Record<CompileCommand>& json_record(json::Tag<CompileCommand>) {
    // Takes no reject option, because compilation databases are written by other tools and a row
    // may carry further keys such as "output".
    static const json::Record<CompileCommand> record{
        "CompileCommand",
        {member<&CompileCommand::file>("file"), member<&CompileCommand::arguments>("arguments"),
         member<&CompileCommand::directory>("directory")}};
    return record;
}

}  // namespace zarn::app::records

/*
 * Gives the JSON form of a build's metadata, its artifact manifest and the entries in that
 * manifest. One table per struct ties each key to a member, and the tag argument picks the table
 * by type. Reading a document and looking up a single key both rest on the BuildMeta table, so a
 * change there reaches both.
 */
#include "engine/documents/build_meta.hpp"

namespace zarn::engine::documents {

using json::member;
using json::Presence;

const json::Record<BuildArtifactIdentity>& json_record(json::Tag<BuildArtifactIdentity>) {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. C++ runs this initialisation once even when several threads arrive together.
    static const json::Record<BuildArtifactIdentity> record{
        "BuildArtifactIdentity",
        {member<&BuildArtifactIdentity::relative_path>("relative_path"),
         member<&BuildArtifactIdentity::size>("size"), member<&BuildArtifactIdentity::sha256>("sha256")}};
    return record;
}

const json::Record<BuildArtifactManifest>& json_record(json::Tag<BuildArtifactManifest>) {
    static const json::Record<BuildArtifactManifest> record{
        "BuildArtifactManifest",
        {member<&BuildArtifactManifest::schema_version>("schema_version"),
         member<&BuildArtifactManifest::primary_relative_path>("primary_relative_path"),
         member<&BuildArtifactManifest::artifacts>("artifacts")}};
    return record;
}

const json::Record<BuildMeta>& json_record(json::Tag<BuildMeta>) {
    // The order is part of the contract, since match_key reports positions: a member inserted in
    // the middle renumbers those after it. An absent schema_version reads as 0, which differs from
    // the current layout number 3, and absent summary_lines read as an empty list.
    static const json::Record<BuildMeta> record{
        "BuildMeta",
        {member<&BuildMeta::schema_version>("schema_version", {.presence = Presence::defaulted}),
         member<&BuildMeta::fqbn>("fqbn"), member<&BuildMeta::success>("success"),
         member<&BuildMeta::build_signature>("build_signature"),
         member<&BuildMeta::summary_lines>("summary_lines", {.presence = Presence::defaulted}),
         member<&BuildMeta::warning_count>("warning_count"),
         member<&BuildMeta::workspace_fingerprint>("workspace_fingerprint"),
         member<&BuildMeta::library_tree_signature>("library_tree_signature"),
         member<&BuildMeta::dependency_content_signature>("dependency_content_signature"),
         member<&BuildMeta::artifact_manifest>("artifact_manifest"),
         member<&BuildMeta::esp32_library_relink_manifest_sha256>("esp32_library_relink_manifest_sha256",
                                                                  {.none = json::NoneForm::omitted})}};
    return record;
}

// The table puts no condition on schema_version beyond its type, so a document with another layout
// number still reads and the caller has to compare it.
Result<BuildMeta> deserialize_build_meta(std::string_view text) {
    return json::read_document<BuildMeta>(text);
}

// For example, "success" gives 2 and "artifact_manifest" gives 9.
std::optional<std::size_t> match_build_meta_field(std::string_view key) {
    return json_record(json::Tag<BuildMeta>{}).match_key(key);
}

}  // namespace zarn::engine::documents

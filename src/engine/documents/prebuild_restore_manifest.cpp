#include "engine/documents/prebuild_restore_manifest.hpp"

namespace zarn::engine::documents {

using json::member;

const json::Record<PrebuildRestoreEntry>& json_record(json::Tag<PrebuildRestoreEntry>) {
    using R = PrebuildRestoreEntry;
    static const json::Record<R> record{
        "PrebuildRestoreEntry",
        {member<&R::relative_path>("relativePath"), member<&R::length>("length"),
         member<&R::sha256>("sha256"), member<&R::modified_secs>("modifiedSecs"),
         member<&R::modified_nanos>("modifiedNanos")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Record<PrebuildRestoreManifest>& json_record(json::Tag<PrebuildRestoreManifest>) {
    using R = PrebuildRestoreManifest;
    static const json::Record<R> record{
        "PrebuildRestoreManifest",
        {member<&R::schema_version>("schemaVersion"), member<&R::canonical_build_path>("canonicalBuildPath"),
         member<&R::fqbn>("fqbn"), member<&R::build_signature>("buildSignature"),
         member<&R::created_unix_ms>("createdUnixMs"), member<&R::expires_unix_ms>("expiresUnixMs"),
         member<&R::entries>("entries")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

Result<PrebuildRestoreManifest> deserialize_prebuild_restore_manifest(std::string_view text) {
    return json::read_document<PrebuildRestoreManifest>(text);
}

}  // namespace zarn::engine::documents

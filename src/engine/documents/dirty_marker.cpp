/*
 * Defines one JSON form for both NativeRelink dirty markers and reads them from text. A shared
 * template builds the table, so the AVR and SAMD markers cannot drift apart in keys or strictness;
 * only the record name in their error texts differs.
 */
#include "engine/documents/dirty_marker.hpp"

namespace zarn::engine::documents {

namespace {

template <class M>
json::Record<M> dirty_marker_record(std::string_view name) {
    using json::member;
    // The keys are camelCase while the members are snake_case, so each is spelled out. Their order
    // is also the one in which an unknown-key error lists them.
    return {name,
            {member<&M::schema_version>("schemaVersion"), member<&M::engine_contract>("engineContract"),
             member<&M::run_id>("runId"), member<&M::previous_manifest_sha256>("previousManifestSha256"),
             member<&M::stage>("stage"), member<&M::started_unix_ms>("startedUnixMs")},
            {.unknown = json::UnknownMembers::reject}};
}

}  // namespace

const json::Record<NativeRelinkDirtyMarker>& json_record(json::Tag<NativeRelinkDirtyMarker>) {
    static const json::Record<NativeRelinkDirtyMarker> record =
        dirty_marker_record<NativeRelinkDirtyMarker>("NativeRelinkDirtyMarker");
    return record;
}

const json::Record<SamdDirtyMarker>& json_record(json::Tag<SamdDirtyMarker>) {
    static const json::Record<SamdDirtyMarker> record =
        dirty_marker_record<SamdDirtyMarker>("SamdDirtyMarker");
    return record;
}

Result<NativeRelinkDirtyMarker> deserialize_native_relink_dirty_marker(std::string_view text) {
    return json::read_document<NativeRelinkDirtyMarker>(text);
}

Result<SamdDirtyMarker> deserialize_samd_dirty_marker(std::string_view text) {
    return json::read_document<SamdDirtyMarker>(text);
}

}  // namespace zarn::engine::documents

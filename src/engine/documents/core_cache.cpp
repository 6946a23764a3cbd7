/*
 * Ties the Core cache identity and the warmup metadata to their JSON keys and reads both from
 * text. Documents may be objects or arrays, and an array is matched by position, so the order in
 * each table is part of the format.
 */
#include "engine/documents/core_cache.hpp"

namespace zarn::engine::documents {

using json::member;

const json::Record<CoreCacheIdentity>& json_record(json::Tag<CoreCacheIdentity>) {
    using R = CoreCacheIdentity;
    // Lets the last two members be absent, not null: a null flag is still a type error. They have
    // to stay last, so that a four-element array such as `[1,"a:b:c","rel","s"]` still reads.
    constexpr json::MemberOptions k_defaulted{.presence = json::Presence::defaulted};
    static const json::Record<R> record{
        "CoreCacheIdentity",
        {member<&R::schema_version>("schema_version"), member<&R::fqbn>("fqbn"),
         member<&R::profile>("profile"), member<&R::signature>("signature"),
         member<&R::managed_cli_identity_available>("managed_cli_identity_available", k_defaulted),
         member<&R::core_archive_sha256>("core_archive_sha256", k_defaulted)}};
    return record;
}

const json::Record<WarmupCacheMeta>& json_record(json::Tag<WarmupCacheMeta>) {
    using R = WarmupCacheMeta;
    // The two optional members need no option: absent and null both read as none.
    static const json::Record<R> record{
        "WarmupCacheMeta",
        {member<&R::schema_version>("schema_version"), member<&R::fqbn>("fqbn"),
         member<&R::profile>("profile"), member<&R::timestamp>("timestamp"),
         member<&R::source_code_hash>("source_code_hash"),
         member<&R::dependency_content_signature>("dependency_content_signature")}};
    return record;
}

Result<CoreCacheIdentity> deserialize_core_cache_identity(std::string_view text) {
    return json::read_document<CoreCacheIdentity>(text);
}

Result<WarmupCacheMeta> deserialize_warmup_cache_meta(std::string_view text) {
    return json::read_document<WarmupCacheMeta>(text);
}

}  // namespace zarn::engine::documents

/*
 * Binds JSON keys to struct members for the two Fast Relink documents and reads them from text.
 * The order inside each member list matters: it is the element order of the array form, the order
 * of keys when writing, and the order in which missing members are reported.
 */
#include "engine/documents/fast_relink_documents.hpp"

namespace zarn::engine::documents {

using json::member;

const json::Record<FastRelinkPropsCache>& json_record(json::Tag<FastRelinkPropsCache>) {
    using R = FastRelinkPropsCache;
    // Lets a member be absent and keep its default value; an explicit null is still an error.
    // Profile and props go without it, so they stay required.
    constexpr json::MemberOptions k_defaulted{.presence = json::Presence::defaulted};
    static const json::Record<R> record{
        "FastRelinkPropsCache",
        {member<&R::schema_version>("schema_version", k_defaulted), member<&R::fqbn>("fqbn", k_defaulted),
         member<&R::profile>("profile"), member<&R::build_signature>("build_signature", k_defaulted),
         member<&R::property_contract>("property_contract", k_defaulted), member<&R::props>("props")}};
    return record;
}

// No member has a default here, so a proof lacking any of its six values fails to read.
const json::Record<DependencyObjectProof>& json_record(json::Tag<DependencyObjectProof>) {
    using R = DependencyObjectProof;
    static const json::Record<R> record{
        "DependencyObjectProof",
        {member<&R::schema_version>("schema_version"), member<&R::cache_identity>("cache_identity"),
         member<&R::dependency_base>("dependency_base"),
         member<&R::input_content_signature>("input_content_signature"),
         member<&R::object_sha256>("object_sha256"), member<&R::depfile_sha256>("depfile_sha256")}};
    return record;
}

// Checks form only; comparing the schema version with the current constant is left to the caller.
Result<FastRelinkPropsCache> deserialize_fast_relink_props_cache(std::string_view text) {
    return json::read_document<FastRelinkPropsCache>(text);
}

Result<DependencyObjectProof> deserialize_dependency_object_proof(std::string_view text) {
    return json::read_document<DependencyObjectProof>(text);
}

}  // namespace zarn::engine::documents

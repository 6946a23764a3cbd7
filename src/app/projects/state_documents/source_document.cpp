/*
 * Describes a block-free sketch for the JSON codec and converts it to and from ".zarnsrc" text,
 * taking format and schema version as they come.
 */
#include "app/projects/state_documents/source_document.hpp"

namespace zarn::app::projects::state_documents {

using json::member;

const json::Record<SourceDocument>& json_record(json::Tag<SourceDocument>) {
    // Only the target may be missing. A struct filled by hand starts with an empty format and
    // version 0, so both need assigning before it is written.
    static const json::Record<SourceDocument> record{
        "SourceDocument",
        {member<&SourceDocument::format>("format"), member<&SourceDocument::schema_version>("schemaVersion"),
         member<&SourceDocument::code>("code"),
         member<&SourceDocument::target>("target", {.presence = json::Presence::optional})},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

Result<SourceDocument> deserialize_source_document(std::string_view text) {
    return json::read_document<SourceDocument>(text);
}

std::string serialize_source_document(const SourceDocument& document) {
    return json::serialize(document, json::Layout::pretty);
}

}  // namespace zarn::app::projects::state_documents

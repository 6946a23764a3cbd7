/*
 * Maps the fifteen evidence members to their JSON keys and turns one JSON text into a filled
 * struct or an error. The deserializer hands the text to the shared JSON reader, which works from
 * the record table built here.
 */
#include "engine/documents/esp32_evidence.hpp"

namespace zarn::engine::documents {

using json::member;

// The unnamed tag parameter carries no data; its type alone selects this overload.
const json::Record<Esp32LibraryNativeRelinkEvidence>& json_record(
    json::Tag<Esp32LibraryNativeRelinkEvidence>) {
    using R = Esp32LibraryNativeRelinkEvidence;
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. Member order is part of the format: the array form is matched by position, so
    // the eighth element is libraryRootCount.
    static const json::Record<R> record{
        "Esp32LibraryNativeRelinkEvidence",
        {member<&R::schema_version>("schemaVersion"), member<&R::evidence_contract>("evidenceContract"),
         member<&R::manifest_schema_version>("manifestSchemaVersion"),
         member<&R::manifest_sha256>("manifestSha256"),
         member<&R::property_contract_sha256>("propertyContractSha256"),
         member<&R::command_graph_sha256>("commandGraphSha256"),
         member<&R::library_tree_sha256>("libraryTreeSha256"),
         member<&R::library_root_count>("libraryRootCount"),
         member<&R::library_file_count>("libraryFileCount"),
         member<&R::library_total_bytes>("libraryTotalBytes"),
         member<&R::ordered_link_inputs_sha256>("orderedLinkInputsSha256"),
         member<&R::native_link_argv_sha256>("nativeLinkArgvSha256"),
         member<&R::native_link_executable_sha256>("nativeLinkExecutableSha256"),
         member<&R::native_link_response_graph_sha256>("nativeLinkResponseGraphSha256"),
         member<&R::native_link_response_file_count>("nativeLinkResponseFileCount")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

Result<Esp32LibraryNativeRelinkEvidence> deserialize_esp32_library_native_relink_evidence(
    std::string_view text) {
    // The prefix and the length limit are not applied in this function, so strip the one and check
    // the other before calling.
    return json::read_document<Esp32LibraryNativeRelinkEvidence>(text);
}

}  // namespace zarn::engine::documents

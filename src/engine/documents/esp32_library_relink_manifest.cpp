/*
 * Describes the JSON shape of the relink manifest and its nested parts, and reads a whole manifest
 * from text. Each type has one table that ties struct members to keys, and the manifest's table
 * reaches the others through the types of its members. The tables are function-local statics,
 * built on first use, so they don't depend on initialization order between source files. They
 * describe names, order and presence only; a path, hash or index that has the right JSON type gets
 * no further check from them.
 */
#include "engine/documents/esp32_library_relink_manifest.hpp"

namespace zarn::engine::documents {

using json::member;

// The leaf of the format: sources, objects, depfiles, dependencies, response files, the link
// executable, the core archive and ccdb all use this shape, so a key changed here changes in all
// those places.
const json::Record<Esp32LibraryFileEvidence>& json_record(json::Tag<Esp32LibraryFileEvidence>) {
    using R = Esp32LibraryFileEvidence;
    static const json::Record<R> record{
        "Esp32LibraryFileEvidence",
        {member<&R::path>("path"), member<&R::size>("size"), member<&R::sha256>("sha256")}};
    return record;
}

// Has the library unit's keys without libraryRootIndex, so in array form source is the first
// element here but the second there.
const json::Record<Esp32SketchTranslationUnitEvidence>& json_record(
    json::Tag<Esp32SketchTranslationUnitEvidence>) {
    using R = Esp32SketchTranslationUnitEvidence;
    static const json::Record<R> record{
        "Esp32SketchTranslationUnitEvidence",
        {member<&R::source>("source"), member<&R::object>("object"), member<&R::depfile>("depfile"),
         member<&R::command_sha256>("commandSha256"), member<&R::dependencies>("dependencies")}};
    return record;
}

// The index is read as a plain number with no link to libraryRoots. Compare it with
// library_roots.size() before using it as a subscript.
const json::Record<Esp32LibraryTranslationUnitEvidence>& json_record(
    json::Tag<Esp32LibraryTranslationUnitEvidence>) {
    using R = Esp32LibraryTranslationUnitEvidence;
    static const json::Record<R> record{
        "Esp32LibraryTranslationUnitEvidence",
        {member<&R::library_root_index>("libraryRootIndex"), member<&R::source>("source"),
         member<&R::object>("object"), member<&R::depfile>("depfile"),
         member<&R::command_sha256>("commandSha256"), member<&R::dependencies>("dependencies")}};
    return record;
}

const json::Record<Esp32LibraryRootEvidence>& json_record(json::Tag<Esp32LibraryRootEvidence>) {
    using R = Esp32LibraryRootEvidence;
    static const json::Record<R> record{
        "Esp32LibraryRootEvidence",
        {member<&R::path>("path"), member<&R::tree_sha256>("treeSha256"), member<&R::file_count>("fileCount"),
         member<&R::total_bytes>("totalBytes")}};
    return record;
}

// In object form a left-out parentPath gives an empty optional. In array form the place must still
// be filled: `[null,0,1,"@x",{...}]` reads as no parent, ordinal 0, depth 1. Without the null, the
// ordinal would land in the parent's position.
const json::Record<Esp32LinkResponseEvidence>& json_record(json::Tag<Esp32LinkResponseEvidence>) {
    using R = Esp32LinkResponseEvidence;
    // The array form keeps the `parentPath` element, null for none.
    static const json::Record<R> record{
        "Esp32LinkResponseEvidence",
        {member<&R::parent_path>("parentPath", {.presence = json::Presence::optional}),
         member<&R::token_ordinal>("tokenOrdinal"), member<&R::depth>("depth"),
         member<&R::raw_token>("rawToken"), member<&R::file>("file")}};
    return record;
}

// argv is an array of separate strings, so an argument with spaces needs no shell quoting and its
// boundaries survive.
const json::Record<Esp32NativeLinkCommandEvidence>& json_record(json::Tag<Esp32NativeLinkCommandEvidence>) {
    using R = Esp32NativeLinkCommandEvidence;
    static const json::Record<R> record{
        "Esp32NativeLinkCommandEvidence",
        {member<&R::working_directory>("workingDirectory"), member<&R::argv>("argv"),
         member<&R::argv_sha256>("argvSha256"), member<&R::executable>("executable"),
         member<&R::response_files>("responseFiles"),
         member<&R::response_graph_sha256>("responseGraphSha256"), member<&R::elf_output>("elfOutput"),
         member<&R::map_output>("mapOutput")}};
    return record;
}

// No unknown-key policy is given, unlike the evidence summary's table, which rejects unknown keys.
// A misspelled key therefore shows up as a missing member, not as an unknown one.
const json::Record<Esp32LibraryRelinkManifest>& json_record(json::Tag<Esp32LibraryRelinkManifest>) {
    using R = Esp32LibraryRelinkManifest;
    static const json::Record<R> record{
        "Esp32LibraryRelinkManifest",
        {member<&R::schema_version>("schemaVersion"), member<&R::evidence_contract>("evidenceContract"),
         member<&R::canonical_fqbn>("canonicalFqbn"), member<&R::build_signature>("buildSignature"),
         member<&R::toolchain_key>("toolchainKey"),
         member<&R::property_contract_sha256>("propertyContractSha256"),
         member<&R::canonical_build_dir>("canonicalBuildDir"), member<&R::project_name>("projectName"),
         member<&R::ccdb>("ccdb"), member<&R::command_graph_sha256>("commandGraphSha256"),
         member<&R::library_roots>("libraryRoots"), member<&R::sketch>("sketch"),
         member<&R::library_units>("libraryUnits"), member<&R::core_archive>("coreArchive"),
         member<&R::native_link>("nativeLink"), member<&R::ordered_link_inputs>("orderedLinkInputs"),
         member<&R::ordered_link_inputs_sha256>("orderedLinkInputsSha256")}};
    return record;
}

// A failure in a nested part fails the whole read; the caller gets a complete manifest or an
// error.
Result<Esp32LibraryRelinkManifest> deserialize_esp32_library_relink_manifest(std::string_view text) {
    return json::read_document<Esp32LibraryRelinkManifest>(text);
}

}  // namespace zarn::engine::documents

/*
 * Defines the JSON shape of the native relink manifest: one top record and the smaller records for
 * its parts, each tying a key to a struct member, plus the function that reads the whole document.
 * Each record is a static local, created on first use and returned by reference, so calls share
 * one instance. The key strings are the stored format; renaming a C++ member leaves them
 * untouched, while changing a string or the order of a list alters what can be read.
 */
#include "engine/documents/native_relink_manifest.hpp"

namespace zarn::engine::documents {

using json::member;

// Three required members, in the order path, size, digest. The key is relativePath and not path,
// so a keyed file record from the ESP32 manifest would not read as this type.
const json::Record<NativeRelinkFileIdentity>& json_record(json::Tag<NativeRelinkFileIdentity>) {
    using R = NativeRelinkFileIdentity;
    static const json::Record<R> record{
        "NativeRelinkFileIdentity",
        {member<&R::relative_path>("relativePath"), member<&R::size>("size"), member<&R::sha256>("sha256")}};
    return record;
}

const json::Record<NativeRelinkSourceManifest>& json_record(json::Tag<NativeRelinkSourceManifest>) {
    using R = NativeRelinkSourceManifest;
    static const json::Record<R> record{
        "NativeRelinkSourceManifest",
        {member<&R::raw_sha256>("rawSha256"), member<&R::normalized_sha256>("normalizedSha256"),
         member<&R::backup_relative_path>("backupRelativePath")}};
    return record;
}

// The flag has no default, so a text without synthesisSafe is refused and does not silently read
// as false.
const json::Record<NativeRelinkIncludeManifest>& json_record(json::Tag<NativeRelinkIncludeManifest>) {
    using R = NativeRelinkIncludeManifest;
    static const json::Record<R> record{
        "NativeRelinkIncludeManifest",
        {member<&R::headers>("headers"), member<&R::preprocessor_fingerprint>("preprocessorFingerprint"),
         member<&R::synthesis_safe>("synthesisSafe")}};
    return record;
}

// All ten members are required, counts included: a graph with no entries of a kind has to state 0.
// Its sketchDepfileSha256 is separate from the member of the same name in the top record, and
// reading does not compare the two.
const json::Record<NativeRelinkCcdbManifest>& json_record(json::Tag<NativeRelinkCcdbManifest>) {
    using R = NativeRelinkCcdbManifest;
    static const json::Record<R> record{
        "NativeRelinkCcdbManifest",
        {member<&R::schema>("schema"), member<&R::size>("size"), member<&R::sha256>("sha256"),
         member<&R::entry_count>("entryCount"), member<&R::command_graph_sha256>("commandGraphSha256"),
         member<&R::sketch_source_relative_path>("sketchSourceRelativePath"),
         member<&R::sketch_object_relative_path>("sketchObjectRelativePath"),
         member<&R::sketch_command_sha256>("sketchCommandSha256"),
         member<&R::sketch_depfile_sha256>("sketchDepfileSha256"),
         member<&R::non_core_non_sketch_entry_count>("nonCoreNonSketchEntryCount")}};
    return record;
}

// No presence option is given for eep, so its key has to appear even when a build has nothing to
// say there.
const json::Record<NativeRelinkOutputManifest>& json_record(json::Tag<NativeRelinkOutputManifest>) {
    using R = NativeRelinkOutputManifest;
    static const json::Record<R> record{"NativeRelinkOutputManifest",
                                        {member<&R::artifacts>("artifacts"), member<&R::eep>("eep"),
                                         member<&R::size_summary>("sizeSummary")}};
    return record;
}

const json::Record<NativeRelinkLibraryRootManifest>& json_record(json::Tag<NativeRelinkLibraryRootManifest>) {
    using R = NativeRelinkLibraryRootManifest;
    static const json::Record<R> record{
        "NativeRelinkLibraryRootManifest",
        {member<&R::canonical_path>("canonicalPath"), member<&R::tree_sha256>("treeSha256"),
         member<&R::object_count>("objectCount")}};
    return record;
}

// The root index is read as a plain number. Reading does not compare it with the length of
// libraryRoots, so a successful read says nothing about whether it is in range.
const json::Record<NativeRelinkLibraryObjectManifest>& json_record(
    json::Tag<NativeRelinkLibraryObjectManifest>) {
    using R = NativeRelinkLibraryObjectManifest;
    static const json::Record<R> record{
        "NativeRelinkLibraryObjectManifest",
        {member<&R::library_root_index>("libraryRootIndex"),
         member<&R::source_relative_path>("sourceRelativePath"), member<&R::object>("object"),
         member<&R::depfile>("depfile"), member<&R::command_sha256>("commandSha256")}};
    return record;
}

// Digests are required one by one, so a manifest that lacks a single recipe step is refused as a
// whole.
const json::Record<NativeRelinkRecipeManifest>& json_record(json::Tag<NativeRelinkRecipeManifest>) {
    using R = NativeRelinkRecipeManifest;
    static const json::Record<R> record{
        "NativeRelinkRecipeManifest",
        {member<&R::property_contract_sha256>("propertyContractSha256"),
         member<&R::combine_sha256>("combineSha256"), member<&R::objcopy_eep_sha256>("objcopyEepSha256"),
         member<&R::objcopy_hex_sha256>("objcopyHexSha256"), member<&R::size_sha256>("sizeSha256"),
         member<&R::archive_file>("archiveFile")}};
    return record;
}

// An array form of this record needs 29 elements. New members change the meaning of later
// positions unless they go at the end, and a required new member makes older texts fail. Only
// libraryTreeSignature may be left out of the keyed form; in an array it is the 21st element, and
// dropping it would shift libraryRoots and the rest by one.
const json::Record<NativeRelinkManifest>& json_record(json::Tag<NativeRelinkManifest>) {
    using R = NativeRelinkManifest;
    static const json::Record<R> record{
        "NativeRelinkManifest",
        {member<&R::schema_version>("schemaVersion"), member<&R::engine_contract>("engineContract"),
         member<&R::capability_class>("capabilityClass"), member<&R::canonical_fqbn>("canonicalFqbn"),
         member<&R::profile>("profile"), member<&R::build_signature>("buildSignature"),
         member<&R::cli_version>("cliVersion"), member<&R::toolchain_key>("toolchainKey"),
         member<&R::toolchain_identity_generation>("toolchainIdentityGeneration"),
         member<&R::access_mode>("accessMode"), member<&R::authorization_key>("authorizationKey"),
         member<&R::project_name>("projectName"), member<&R::canonical_project_dir>("canonicalProjectDir"),
         member<&R::canonical_build_dir>("canonicalBuildDir"),
         member<&R::build_options_sha256>("buildOptionsSha256"), member<&R::recipe>("recipe"),
         member<&R::ccdb>("ccdb"), member<&R::core_archive>("coreArchive"),
         member<&R::core_cache_identity>("coreCacheIdentity"),
         member<&R::dependency_content_signature>("dependencyContentSignature"),
         // The array form keeps this element, null when there is no value.
         member<&R::library_tree_signature>("libraryTreeSignature", {.presence = json::Presence::optional}),
         member<&R::library_roots>("libraryRoots"), member<&R::library_objects>("libraryObjects"),
         member<&R::include_analysis>("includeAnalysis"),
         member<&R::translation_contract>("translationContract"), member<&R::last_source>("lastSource"),
         member<&R::sketch_object>("sketchObject"), member<&R::sketch_depfile_sha256>("sketchDepfileSha256"),
         member<&R::outputs>("outputs")}};
    return record;
}

// Success means that the text has the right shape. The schema version, the engine contract and the
// digests are returned as found, so the caller has to compare them before relying on the manifest.
Result<NativeRelinkManifest> deserialize_native_relink_manifest(std::string_view text) {
    return json::read_document<NativeRelinkManifest>(text);
}

}  // namespace zarn::engine::documents

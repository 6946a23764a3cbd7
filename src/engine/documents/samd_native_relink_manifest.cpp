/*
 * Maps the SAMD relink manifest and its nested parts to JSON keys and parses the whole document
 * from text. The tables nest as the structs do: the top record reaches access, graph, source and
 * outputs, and the graph reaches file identities and commands, whose role goes through an
 * enumeration table. Reading goes through the same json::read_document as the Release Core seed
 * documents, so records may be keyed or given as arrays in table order. Moving a line in a table
 * therefore changes how array input is understood and the key order on output.
 */
#include "engine/documents/samd_native_relink_manifest.hpp"

namespace zarn::engine::documents {

using json::member;

const json::Enumeration<SamdCommandRole>& json_enumeration(json::Tag<SamdCommandRole>) {
    // Pairs each role with its text, so the stored words do not depend on the enumerators' order
    // or spelling: compile_sketch is written with a hyphen. A new role needs its own pair here.
    static const json::Enumeration<SamdCommandRole> enumeration{
        "SamdCommandRole",
        {{SamdCommandRole::compile_sketch, "compile-sketch"},
         {SamdCommandRole::link, "link"},
         {SamdCommandRole::objcopy_bin, "objcopy-bin"},
         {SamdCommandRole::objcopy_hex, "objcopy-hex"},
         {SamdCommandRole::size, "size"}}};
    return enumeration;
}

const json::Record<SamdFileIdentity>& json_record(json::Tag<SamdFileIdentity>) {
    using R = SamdFileIdentity;
    // Has no modification time, so ["p",1,"h"] is complete: path, size, digest. The seed's
    // FileIdentity expects four values.
    static const json::Record<R> record{
        "SamdFileIdentity",
        {member<&R::relative_path>("relativePath"), member<&R::size>("size"), member<&R::sha256>("sha256")}};
    return record;
}

const json::Record<SamdExternalFileIdentity>& json_record(json::Tag<SamdExternalFileIdentity>) {
    using R = SamdExternalFileIdentity;
    // In array form this looks just like SamdFileIdentity, a string, a number and a string. Only
    // the keyed form tells the two apart, by canonicalPath or relativePath.
    static const json::Record<R> record{"SamdExternalFileIdentity",
                                        {member<&R::canonical_path>("canonicalPath"),
                                         member<&R::size>("size"), member<&R::sha256>("sha256")}};
    return record;
}

const json::Record<SamdCommandIdentity>& json_record(json::Tag<SamdCommandIdentity>) {
    using R = SamdCommandIdentity;
    // The digest stands between role and executable, so an array entry has the form
    // ["link","d",["/p",1,"h"]].
    static const json::Record<R> record{"SamdCommandIdentity",
                                        {member<&R::role>("role"), member<&R::argv_sha256>("argvSha256"),
                                         member<&R::executable>("executable")}};
    return record;
}

const json::Record<SamdAccessBinding>& json_record(json::Tag<SamdAccessBinding>) {
    using R = SamdAccessBinding;
    // Eight of the nine members are strings. Swapping two of them here would still compile and
    // still accept old arrays, but would put the values in the wrong members.
    static const json::Record<R> record{
        "SamdAccessBinding",
        {member<&R::contract>("contract"), member<&R::mode>("mode"),
         member<&R::authorization_key>("authorizationKey"), member<&R::canonical_fqbn>("canonicalFqbn"),
         member<&R::build_signature>("buildSignature"), member<&R::cli_version>("cliVersion"),
         member<&R::toolchain_key>("toolchainKey"),
         member<&R::toolchain_identity_generation>("toolchainIdentityGeneration"),
         member<&R::property_contract_sha256>("propertyContractSha256")}};
    return record;
}

const json::Record<SamdCapabilityGraphManifest>& json_record(json::Tag<SamdCapabilityGraphManifest>) {
    using R = SamdCapabilityGraphManifest;
    // Archives and scripts differ in type: coreArchive takes a relativePath, while cmsisArchive
    // and linkerScript take a canonicalPath. The three counts are read as independent numbers, so
    // 10, 3 and 5 would pass here without being added up.
    static const json::Record<R> record{
        "SamdCapabilityGraphManifest",
        {member<&R::graph_contract>("graphContract"), member<&R::command_graph_sha256>("commandGraphSha256"),
         member<&R::ccdb>("ccdb"), member<&R::ccdb_entry_count>("ccdbEntryCount"),
         member<&R::ccdb_sketch_entry_count>("ccdbSketchEntryCount"),
         member<&R::ccdb_core_entry_count>("ccdbCoreEntryCount"), member<&R::build_options>("buildOptions"),
         member<&R::generated_cpp>("generatedCpp"), member<&R::sketch_object>("sketchObject"),
         member<&R::sketch_depfile>("sketchDepfile"), member<&R::fixed_objects>("fixedObjects"),
         member<&R::core_archive>("coreArchive"), member<&R::cmsis_archive>("cmsisArchive"),
         member<&R::linker_script>("linkerScript"), member<&R::commands>("commands")}};
    return record;
}

const json::Record<SamdTranslationProof>& json_record(json::Tag<SamdTranslationProof>) {
    using R = SamdTranslationProof;
    // functionsDeclaredBeforeUse must be a JSON true or false; the number 1 is a type error.
    // normalizedHeaders may be an empty list but not null.
    static const json::Record<R> record{
        "SamdTranslationProof",
        {member<&R::contract>("contract"), member<&R::source_sha256>("sourceSha256"),
         member<&R::translated_cpp_sha256>("translatedCppSha256"),
         member<&R::analyzer_identity_sha256>("analyzerIdentitySha256"),
         member<&R::functions_declared_before_use>("functionsDeclaredBeforeUse"),
         member<&R::normalized_headers>("normalizedHeaders")}};
    return record;
}

const json::Record<SamdSourceManifest>& json_record(json::Tag<SamdSourceManifest>) {
    using R = SamdSourceManifest;
    // The translation proof sits between the digests and backupFileName as a nested record, so its
    // sourceSha256 is a separate value from the two digests here, and nothing compares them during
    // reading.
    static const json::Record<R> record{
        "SamdSourceManifest",
        {member<&R::raw_sha256>("rawSha256"), member<&R::normalized_sha256>("normalizedSha256"),
         member<&R::translation>("translation"), member<&R::backup_file_name>("backupFileName")}};
    return record;
}

const json::Record<SamdResourceSummary>& json_record(json::Tag<SamdResourceSummary>) {
    using R = SamdResourceSummary;
    // Both sizes are unsigned 64-bit numbers, so negative or fractional values are refused.
    static const json::Record<R> record{
        "SamdResourceSummary",
        {member<&R::program_bytes>("programBytes"), member<&R::ram_bytes>("ramBytes"),
         member<&R::evidence_sha256>("evidenceSha256")}};
    return record;
}

const json::Record<SamdOutputManifest>& json_record(json::Tag<SamdOutputManifest>) {
    using R = SamdOutputManifest;
    // The four files share one type, so a mix-up of keys and members, such as bin with hex, would
    // not be caught by the compiler.
    static const json::Record<R> record{
        "SamdOutputManifest",
        {member<&R::elf>("elf"), member<&R::map>("map"), member<&R::bin>("bin"), member<&R::hex>("hex"),
         member<&R::resource>("resource")}};
    return record;
}

const json::Record<SamdNativeRelinkManifest>& json_record(json::Tag<SamdNativeRelinkManifest>) {
    using R = SamdNativeRelinkManifest;
    // A fault in any nested record fails the whole read, so there is no manifest with only some
    // parts filled in.
    static const json::Record<R> record{
        "SamdNativeRelinkManifest",
        {member<&R::schema_version>("schemaVersion"), member<&R::engine_contract>("engineContract"),
         member<&R::capability_class>("capabilityClass"), member<&R::profile>("profile"),
         member<&R::canonical_build_dir>("canonicalBuildDir"), member<&R::project_name>("projectName"),
         member<&R::access>("access"), member<&R::dependency_content_signature>("dependencyContentSignature"),
         member<&R::graph>("graph"), member<&R::source>("source"), member<&R::outputs>("outputs")}};
    return record;
}

// Success means the text has the right form. A wrong contract string or a digest of any length
// still reads, since both are plain strings to the tables.
Result<SamdNativeRelinkManifest> deserialize_samd_native_relink_manifest(std::string_view text) {
    return json::read_document<SamdNativeRelinkManifest>(text);
}

}  // namespace zarn::engine::documents

/*
 * Ties the seed structs to their JSON keys and reads the two top-level documents. A json_record
 * overload builds one table of member and key pairs for its type, and json::read_document works
 * from the table of the type it is asked for, with nested identities described by their own
 * tables. The order inside a table is part of the format: it fixes the place of values in array
 * form, the key order on output and which absent key is named first.
 */
#include "engine/documents/release_core_seed.hpp"

namespace zarn::engine::documents {

using json::member;

const json::Record<FileIdentity>& json_record(json::Tag<FileIdentity>) {
    using R = FileIdentity;
    // The local static is built once, on the first call, even if threads race, so the returned
    // reference stays valid for later callers. With this order ["p",1,2,"h"] reads as path p, size
    // 1, modifiedNs 2 and digest h.
    static const json::Record<R> record{
        "FileIdentity",
        {member<&R::relative_path>("relativePath"), member<&R::size>("size"),
         member<&R::modified_ns>("modifiedNs"), member<&R::sha256>("sha256")}};
    return record;
}

const json::Record<ExternalFileIdentity>& json_record(json::Tag<ExternalFileIdentity>) {
    using R = ExternalFileIdentity;
    // There is no modifiedNs here, so in array form the digest is the third value, not the fourth
    // as in FileIdentity.
    static const json::Record<R> record{"ExternalFileIdentity",
                                        {member<&R::canonical_path>("canonicalPath"),
                                         member<&R::size>("size"), member<&R::sha256>("sha256")}};
    return record;
}

const json::Record<CoreObjectIdentity>& json_record(json::Tag<CoreObjectIdentity>) {
    using R = CoreObjectIdentity;
    // The object and depfile members use the FileIdentity table, so an entry keyed by
    // canonicalPath in their place fails with relativePath missing.
    static const json::Record<R> record{
        "CoreObjectIdentity",
        {member<&R::working_directory>("workingDirectory"),
         member<&R::compiler_executable>("compilerExecutable"), member<&R::source>("source"),
         member<&R::object>("object"), member<&R::depfile>("depfile"),
         member<&R::command_sha256>("commandSha256"), member<&R::dependencies>("dependencies")}};
    return record;
}

const json::Record<ReleaseCoreSeedManifest>& json_record(json::Tag<ReleaseCoreSeedManifest>) {
    using R = ReleaseCoreSeedManifest;
    // An array must hold all 16 values in this order; 15 is an invalid length.
    static const json::Record<R> record{
        "ReleaseCoreSeedManifest",
        {member<&R::schema_version>("schemaVersion"), member<&R::engine_contract>("engineContract"),
         member<&R::capability_class>("capabilityClass"), member<&R::canonical_fqbn>("canonicalFqbn"),
         member<&R::profile>("profile"), member<&R::cli_version>("cliVersion"),
         member<&R::cli_executable>("cliExecutable"), member<&R::toolchain_key>("toolchainKey"),
         member<&R::toolchain_identity_generation>("toolchainIdentityGeneration"),
         member<&R::authorization_key>("authorizationKey"),
         member<&R::property_contract_sha256>("propertyContractSha256"),
         member<&R::canonical_build_dir>("canonicalBuildDir"), member<&R::core_archive>("coreArchive"),
         member<&R::core_objects>("coreObjects"), member<&R::core_tree_sha256>("coreTreeSha256"),
         member<&R::core_command_graph_sha256>("coreCommandGraphSha256")}};
    return record;
}

const json::Record<ReleaseCoreSeedCertificate>& json_record(json::Tag<ReleaseCoreSeedCertificate>) {
    using R = ReleaseCoreSeedCertificate;
    // Keys shared with the manifest sit at other positions: cliExecutable is 13th here and 7th
    // there, so an array written for one type does not fit the other.
    static const json::Record<R> record{
        "ReleaseCoreSeedCertificate",
        {member<&R::schema_version>("schemaVersion"), member<&R::engine_contract>("engineContract"),
         member<&R::manifest_sha256>("manifestSha256"), member<&R::core_tree_sha256>("coreTreeSha256"),
         member<&R::core_command_graph_sha256>("coreCommandGraphSha256"),
         member<&R::property_contract_sha256>("propertyContractSha256"),
         member<&R::authorization_key>("authorizationKey"), member<&R::canonical_fqbn>("canonicalFqbn"),
         member<&R::profile>("profile"), member<&R::cli_version>("cliVersion"),
         member<&R::toolchain_key>("toolchainKey"),
         member<&R::toolchain_identity_generation>("toolchainIdentityGeneration"),
         member<&R::cli_executable>("cliExecutable"),
         member<&R::compiler_executables>("compilerExecutables")}};
    return record;
}

// Checks form only: keys, types and integer ranges. A schemaVersion of 4294967295 or an empty
// coreObjects list reads without error.
Result<ReleaseCoreSeedManifest> deserialize_release_core_seed_manifest(std::string_view text) {
    return json::read_document<ReleaseCoreSeedManifest>(text);
}

// The digests come back as plain strings; nothing here compares them with a manifest.
Result<ReleaseCoreSeedCertificate> deserialize_release_core_seed_certificate(std::string_view text) {
    return json::read_document<ReleaseCoreSeedCertificate>(text);
}

}  // namespace zarn::engine::documents

/*
 * Declares the in-memory form of the two seed documents, the json_record overloads that map them
 * to JSON and the functions that parse them. A manifest holds core objects, which in turn hold
 * file identities, while the certificate repeats several of the manifest's values beside a digest
 * member for the manifest. The structs own their strings and lists, so a parsed document does not
 * depend on the input text staying alive.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"

// The Release Core seed documents: the seed's manifest and the certificate that binds it, with
// the file and object identities they hold. Every member is required; unknown keys are skipped.
namespace zarn::engine::documents {

// The v1 in the name is separate from schema_version, which is read as any 32-bit value.
inline constexpr std::string_view k_release_core_seed_manifest_file_name = ".zarn-release-core-seed-v1.json";
// 4194304 bytes. Neither deserialize function compares its text with this limit or the next.
inline constexpr std::size_t k_release_core_seed_manifest_max_bytes = 4 * 1024 * 1024;
inline constexpr std::size_t k_release_core_seed_certificate_max_bytes = 512 * 1024;

// A file inside the seed's canonical build directory.
struct FileIdentity {
    std::string relative_path;  // "/" as separator
    // Zero is only the C++ starting value: JSON values of -1 or 1.5 are errors and do not fall
    // back to it.
    std::uint64_t size = 0;
    // Takes part in operator==, so the same path, size and digest with another time compare
    // unequal.
    std::uint64_t modified_ns = 0;
    std::string sha256;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A file outside the build directory, by canonical path.
struct ExternalFileIdentity {
    std::string canonical_path;
    std::uint64_t size = 0;
    std::string sha256;
    friend bool operator==(const ExternalFileIdentity&, const ExternalFileIdentity&) = default;
};

// One compiled Core object with the command and the inputs it was built from.
struct CoreObjectIdentity {
    std::string working_directory;
    ExternalFileIdentity compiler_executable;
    ExternalFileIdentity source;
    FileIdentity object;
    FileIdentity depfile;
    std::string command_sha256;
    // Compared in order, so the same inputs listed differently make two objects unequal.
    std::vector<ExternalFileIdentity> dependencies;
    friend bool operator==(const CoreObjectIdentity&, const CoreObjectIdentity&) = default;
};

struct ReleaseCoreSeedManifest {
    std::uint32_t schema_version = 0;
    std::string engine_contract;
    std::string capability_class;
    std::string canonical_fqbn;
    std::string profile;
    std::string cli_version;
    ExternalFileIdentity cli_executable;
    std::string toolchain_key;
    std::uint64_t toolchain_identity_generation = 0;
    std::string authorization_key;
    std::string property_contract_sha256;
    std::string canonical_build_dir;
    FileIdentity core_archive;
    std::vector<CoreObjectIdentity> core_objects;
    std::string core_tree_sha256;
    std::string core_command_graph_sha256;
    friend bool operator==(const ReleaseCoreSeedManifest&, const ReleaseCoreSeedManifest&) = default;
};

// Lists compiler executables once for the whole seed, where the manifest names one in each core
// object.
struct ReleaseCoreSeedCertificate {
    std::uint32_t schema_version = 0;
    std::string engine_contract;
    std::string manifest_sha256;
    std::string core_tree_sha256;
    std::string core_command_graph_sha256;
    std::string property_contract_sha256;
    std::string authorization_key;
    std::string canonical_fqbn;
    std::string profile;
    std::string cli_version;
    std::string toolchain_key;
    std::uint64_t toolchain_identity_generation = 0;
    ExternalFileIdentity cli_executable;
    std::vector<ExternalFileIdentity> compiler_executables;
    friend bool operator==(const ReleaseCoreSeedCertificate&, const ReleaseCoreSeedCertificate&) = default;
};

// An unqualified json_record call on json::Tag<T> also searches the namespace of T, which is how
// code in another namespace can find these overloads.
const json::Record<FileIdentity>& json_record(json::Tag<FileIdentity>);
const json::Record<ExternalFileIdentity>& json_record(json::Tag<ExternalFileIdentity>);
const json::Record<CoreObjectIdentity>& json_record(json::Tag<CoreObjectIdentity>);
const json::Record<ReleaseCoreSeedManifest>& json_record(json::Tag<ReleaseCoreSeedManifest>);
const json::Record<ReleaseCoreSeedCertificate>& json_record(json::Tag<ReleaseCoreSeedCertificate>);

Result<ReleaseCoreSeedManifest> deserialize_release_core_seed_manifest(std::string_view text);
Result<ReleaseCoreSeedCertificate> deserialize_release_core_seed_certificate(std::string_view text);

}  // namespace zarn::engine::documents

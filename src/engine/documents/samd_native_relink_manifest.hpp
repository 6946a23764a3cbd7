/*
 * Declares the structs that hold a SAMD relink manifest, the tables that map them to JSON and the
 * function that parses one. SamdNativeRelinkManifest is the root and holds its parts by value,
 * down to file identities and command entries, so copying it copies the whole tree. Defaulted
 * equality follows the same tree: two manifests are equal only if every nested value matches, with
 * lists compared in order.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"

// The SAMD NativeRelink state file: the baseline of a SAMD NativeRelink build with its access
// binding, command graph, sketch source and outputs. Every member is required; unknown keys are
// skipped. The owner judges contracts, digests, paths and the graph's shape after reading.
namespace zarn::engine::documents {

// A file inside the build folder.
struct SamdFileIdentity {
    std::string relative_path;
    // Zero until read, and also a valid size in the file.
    std::uint64_t size = 0;
    std::string sha256;
    friend bool operator==(const SamdFileIdentity&, const SamdFileIdentity&) = default;
};

// A file outside the build folder.
struct SamdExternalFileIdentity {
    // Kept as a separate type from SamdFileIdentity, so the compiler refuses an assignment between
    // a path inside the build folder and one outside it.
    std::string canonical_path;
    std::uint64_t size = 0;
    std::string sha256;
    friend bool operator==(const SamdExternalFileIdentity&, const SamdExternalFileIdentity&) = default;
};

// The JSON text of each role comes from json_enumeration, not from these names, so an enumerator
// can be renamed without changing stored files as long as its pair keeps the text.
enum class SamdCommandRole { compile_sketch, link, objcopy_bin, objcopy_hex, size };

const json::Enumeration<SamdCommandRole>& json_enumeration(json::Tag<SamdCommandRole>);

struct SamdCommandIdentity {
    // A default-built command already looks like a compile_sketch, so the role alone does not show
    // whether it was ever set.
    SamdCommandRole role = SamdCommandRole::compile_sketch;
    std::string argv_sha256;
    SamdExternalFileIdentity executable;
    friend bool operator==(const SamdCommandIdentity&, const SamdCommandIdentity&) = default;
};

struct SamdAccessBinding {
    std::string contract;
    std::string mode;
    std::string authorization_key;
    std::string canonical_fqbn;
    std::string build_signature;
    std::string cli_version;
    std::string toolchain_key;
    // Uses the full unsigned 64-bit range, so keep it in a type of that width; a signed one would
    // turn the upper half negative.
    std::uint64_t toolchain_identity_generation = 0;
    std::string property_contract_sha256;
    friend bool operator==(const SamdAccessBinding&, const SamdAccessBinding&) = default;
};

struct SamdCapabilityGraphManifest {
    std::string graph_contract;
    std::string command_graph_sha256;
    SamdFileIdentity ccdb;  // the database file itself, not its rows
    // This count and the next two are stored beside the database's identity and come from the file
    // as they are. Nothing in the struct ties them to each other or to the length of
    // fixed_objects.
    std::uint64_t ccdb_entry_count = 0;
    std::uint64_t ccdb_sketch_entry_count = 0;
    std::uint64_t ccdb_core_entry_count = 0;
    SamdFileIdentity build_options;
    SamdFileIdentity generated_cpp;
    SamdFileIdentity sketch_object;
    SamdFileIdentity sketch_depfile;
    // A list of any length, where the sketch has exactly one object and one depfile member. Order
    // counts in operator==.
    std::vector<SamdFileIdentity> fixed_objects;
    SamdFileIdentity core_archive;
    SamdExternalFileIdentity cmsis_archive;
    SamdExternalFileIdentity linker_script;
    // A plain list, not a map by role: repeated or absent roles are kept as read, and a search for
    // a role has to allow for both.
    std::vector<SamdCommandIdentity> commands;
    friend bool operator==(const SamdCapabilityGraphManifest&, const SamdCapabilityGraphManifest&) = default;
};

// The proof of the sketch's translation to C++.
struct SamdTranslationProof {
    std::string contract;
    std::string source_sha256;
    std::string translated_cpp_sha256;
    std::string analyzer_identity_sha256;
    // Starts as false, so a proof built in code does not claim the property until it is set.
    bool functions_declared_before_use = false;
    // Strings are kept in file order with repeats, and both affect equality.
    std::vector<std::string> normalized_headers;
    friend bool operator==(const SamdTranslationProof&, const SamdTranslationProof&) = default;
};

struct SamdSourceManifest {
    std::string raw_sha256;
    std::string normalized_sha256;
    // Held by value, so a source manifest always has a proof object, even if its strings are
    // empty.
    SamdTranslationProof translation;
    std::string backup_file_name;
    friend bool operator==(const SamdSourceManifest&, const SamdSourceManifest&) = default;
};

// Holds two byte totals and a digest, but no limits to judge them against.
struct SamdResourceSummary {
    std::uint64_t program_bytes = 0;
    std::uint64_t ram_bytes = 0;
    std::string evidence_sha256;
    friend bool operator==(const SamdResourceSummary&, const SamdResourceSummary&) = default;
};

struct SamdOutputManifest {
    SamdFileIdentity elf;
    SamdFileIdentity map;
    SamdFileIdentity bin;
    SamdFileIdentity hex;
    SamdResourceSummary resource;
    friend bool operator==(const SamdOutputManifest&, const SamdOutputManifest&) = default;
};

// The version and contract come first in the record but do not steer the read: the remaining
// members are parsed the same way whatever values they hold.
struct SamdNativeRelinkManifest {
    std::uint32_t schema_version = 0;
    std::string engine_contract;
    std::string capability_class;  // free text
    std::string profile;           // free text
    std::string canonical_build_dir;
    std::string project_name;
    SamdAccessBinding access;
    std::string dependency_content_signature;
    SamdCapabilityGraphManifest graph;
    SamdSourceManifest source;
    SamdOutputManifest outputs;
    friend bool operator==(const SamdNativeRelinkManifest&, const SamdNativeRelinkManifest&) = default;
};

// One overload is needed for every struct in the tree, since a nested member is read through the
// table of its own type.
const json::Record<SamdFileIdentity>& json_record(json::Tag<SamdFileIdentity>);
const json::Record<SamdExternalFileIdentity>& json_record(json::Tag<SamdExternalFileIdentity>);
const json::Record<SamdCommandIdentity>& json_record(json::Tag<SamdCommandIdentity>);
const json::Record<SamdAccessBinding>& json_record(json::Tag<SamdAccessBinding>);
const json::Record<SamdCapabilityGraphManifest>& json_record(json::Tag<SamdCapabilityGraphManifest>);
const json::Record<SamdTranslationProof>& json_record(json::Tag<SamdTranslationProof>);
const json::Record<SamdSourceManifest>& json_record(json::Tag<SamdSourceManifest>);
const json::Record<SamdResourceSummary>& json_record(json::Tag<SamdResourceSummary>);
const json::Record<SamdOutputManifest>& json_record(json::Tag<SamdOutputManifest>);
const json::Record<SamdNativeRelinkManifest>& json_record(json::Tag<SamdNativeRelinkManifest>);

// Reads a complete document, so text left over after the top-level value is an error.
Result<SamdNativeRelinkManifest> deserialize_samd_native_relink_manifest(std::string_view text);

}  // namespace zarn::engine::documents

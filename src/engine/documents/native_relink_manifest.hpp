#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"

// The committed AVR NativeRelink baseline and its nested records. Every member is required (only
// `libraryTreeSignature` is optional); keys that name no member are skipped. The reader judges no
// value: contracts, digests, paths and counts are checked by the NativeRelink owner afterwards.
namespace zarn::engine::documents {

// The bound the manifest file is read within.
inline constexpr std::size_t k_native_relink_manifest_max_bytes = 1024 * 1024;

// One file of a NativeRelink build, named relative to the build folder.
struct NativeRelinkFileIdentity {
    std::string relative_path;
    std::uint64_t size = 0;
    std::string sha256;
    friend bool operator==(const NativeRelinkFileIdentity&, const NativeRelinkFileIdentity&) = default;
};

// The sketch source of the last committed build.
struct NativeRelinkSourceManifest {
    std::string raw_sha256;
    std::string normalized_sha256;
    std::string backup_relative_path;
    friend bool operator==(const NativeRelinkSourceManifest&, const NativeRelinkSourceManifest&) = default;
};

// The include analysis of the sketch.
struct NativeRelinkIncludeManifest {
    std::vector<std::string> headers;
    std::string preprocessor_fingerprint;
    bool synthesis_safe = false;
    friend bool operator==(const NativeRelinkIncludeManifest&, const NativeRelinkIncludeManifest&) = default;
};

// The identity of the retained Release compile-commands database.
struct NativeRelinkCcdbManifest {
    std::string schema;
    std::uint64_t size = 0;
    std::string sha256;
    std::uint64_t entry_count = 0;
    std::string command_graph_sha256;
    std::string sketch_source_relative_path;
    std::string sketch_object_relative_path;
    std::string sketch_command_sha256;
    std::string sketch_depfile_sha256;
    std::uint64_t non_core_non_sketch_entry_count = 0;
    friend bool operator==(const NativeRelinkCcdbManifest&, const NativeRelinkCcdbManifest&) = default;
};

// The committed outputs of the build.
struct NativeRelinkOutputManifest {
    std::vector<NativeRelinkFileIdentity> artifacts;
    NativeRelinkFileIdentity eep;
    std::vector<std::string> size_summary;
    friend bool operator==(const NativeRelinkOutputManifest&, const NativeRelinkOutputManifest&) = default;
};

// One library root of the baseline build.
struct NativeRelinkLibraryRootManifest {
    std::string canonical_path;
    std::string tree_sha256;
    std::uint64_t object_count = 0;
    friend bool operator==(const NativeRelinkLibraryRootManifest&,
                           const NativeRelinkLibraryRootManifest&) = default;
};

// One library object of the baseline build, bound to its root by position.
struct NativeRelinkLibraryObjectManifest {
    std::uint64_t library_root_index = 0;
    std::string source_relative_path;
    NativeRelinkFileIdentity object;
    NativeRelinkFileIdentity depfile;
    std::string command_sha256;
    friend bool operator==(const NativeRelinkLibraryObjectManifest&,
                           const NativeRelinkLibraryObjectManifest&) = default;
};

// The identities of the Release recipe commands that link, convert and size the firmware.
struct NativeRelinkRecipeManifest {
    std::string property_contract_sha256;
    std::string combine_sha256;
    std::string objcopy_eep_sha256;
    std::string objcopy_hex_sha256;
    std::string size_sha256;
    std::string archive_file;
    friend bool operator==(const NativeRelinkRecipeManifest&, const NativeRelinkRecipeManifest&) = default;
};

struct NativeRelinkManifest {
    std::uint32_t schema_version = 0;
    std::string engine_contract;
    std::string capability_class;
    std::string canonical_fqbn;
    std::string profile;
    std::string build_signature;
    std::string cli_version;
    std::string toolchain_key;
    std::uint64_t toolchain_identity_generation = 0;
    std::string access_mode;
    std::string authorization_key;
    std::string project_name;
    std::string canonical_project_dir;
    std::string canonical_build_dir;
    std::string build_options_sha256;
    NativeRelinkRecipeManifest recipe;
    NativeRelinkCcdbManifest ccdb;
    NativeRelinkFileIdentity core_archive;
    NativeRelinkFileIdentity core_cache_identity;
    std::string dependency_content_signature;
    std::optional<std::uint64_t> library_tree_signature;
    std::vector<NativeRelinkLibraryRootManifest> library_roots;
    std::vector<NativeRelinkLibraryObjectManifest> library_objects;
    NativeRelinkIncludeManifest include_analysis;
    std::string translation_contract;
    NativeRelinkSourceManifest last_source;
    NativeRelinkFileIdentity sketch_object;
    std::string sketch_depfile_sha256;
    NativeRelinkOutputManifest outputs;
    friend bool operator==(const NativeRelinkManifest&, const NativeRelinkManifest&) = default;
};

const json::Record<NativeRelinkFileIdentity>& json_record(json::Tag<NativeRelinkFileIdentity>);
const json::Record<NativeRelinkSourceManifest>& json_record(json::Tag<NativeRelinkSourceManifest>);
const json::Record<NativeRelinkIncludeManifest>& json_record(json::Tag<NativeRelinkIncludeManifest>);
const json::Record<NativeRelinkCcdbManifest>& json_record(json::Tag<NativeRelinkCcdbManifest>);
const json::Record<NativeRelinkOutputManifest>& json_record(json::Tag<NativeRelinkOutputManifest>);
const json::Record<NativeRelinkLibraryRootManifest>& json_record(json::Tag<NativeRelinkLibraryRootManifest>);
const json::Record<NativeRelinkLibraryObjectManifest>& json_record(
    json::Tag<NativeRelinkLibraryObjectManifest>);
const json::Record<NativeRelinkRecipeManifest>& json_record(json::Tag<NativeRelinkRecipeManifest>);
const json::Record<NativeRelinkManifest>& json_record(json::Tag<NativeRelinkManifest>);

// Reads a whole manifest document.
Result<NativeRelinkManifest> deserialize_native_relink_manifest(std::string_view text);

}  // namespace zarn::engine::documents

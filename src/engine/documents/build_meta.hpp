#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"

namespace zarn::engine::documents {

// The layout versions the compile orchestrator writes.
inline constexpr std::uint32_t k_build_meta_schema_version = 3;
inline constexpr std::uint32_t k_build_artifact_manifest_schema_version = 1;

// One output file of a build.
struct BuildArtifactIdentity {
    std::string relative_path;  // relative to the build folder
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex

    friend bool operator==(const BuildArtifactIdentity&, const BuildArtifactIdentity&) = default;
};

struct BuildArtifactManifest {
    std::uint32_t schema_version = 0;
    std::string primary_relative_path;  // the sketch's primary ELF, HEX or BIN image
    std::vector<BuildArtifactIdentity> artifacts;

    friend bool operator==(const BuildArtifactManifest&, const BuildArtifactManifest&) = default;
};

// The metadata of one finished build, kept for exact-match reuse. Written with all members in
// order, none as null, except `esp32_library_relink_manifest_sha256`, which is left out then.
struct BuildMeta {
    std::uint32_t schema_version = 0;
    std::string fqbn;
    bool success = false;
    std::string build_signature;
    std::vector<std::string> summary_lines;
    std::optional<std::uint64_t> warning_count;
    std::optional<std::string> workspace_fingerprint;
    std::optional<std::uint64_t> library_tree_signature;
    std::optional<std::string> dependency_content_signature;
    std::optional<BuildArtifactManifest> artifact_manifest;
    std::optional<std::string> esp32_library_relink_manifest_sha256;

    friend bool operator==(const BuildMeta&, const BuildMeta&) = default;
};

const json::Record<BuildArtifactIdentity>& json_record(json::Tag<BuildArtifactIdentity>);
const json::Record<BuildArtifactManifest>& json_record(json::Tag<BuildArtifactManifest>);
const json::Record<BuildMeta>& json_record(json::Tag<BuildMeta>);

// Reads a whole build metadata document.
Result<BuildMeta> deserialize_build_meta(std::string_view text);

// The declaration position (0..10) of the BuildMeta member a key names; none for any other key.
std::optional<std::size_t> match_build_meta_field(std::string_view key);

}  // namespace zarn::engine::documents

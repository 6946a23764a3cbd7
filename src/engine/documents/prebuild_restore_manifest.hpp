#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"

// The prebuild-restore manifest of a build folder: the response files its compile commands
// refer to, so that they can be put back after prebuild hooks changed them. Both records refuse
// unknown keys; the restorer checks every value.
namespace zarn::engine::documents {

inline constexpr std::string_view k_prebuild_restore_manifest_file_name = ".zarn-prebuild-restore-v1.json";

struct PrebuildRestoreEntry {
    std::string relative_path;
    std::uint64_t length = 0;
    std::string sha256;
    std::uint64_t modified_secs = 0;
    std::uint32_t modified_nanos = 0;
    friend bool operator==(const PrebuildRestoreEntry&, const PrebuildRestoreEntry&) = default;
};

struct PrebuildRestoreManifest {
    std::uint32_t schema_version = 0;
    std::string canonical_build_path;
    std::string fqbn;
    std::string build_signature;
    std::uint64_t created_unix_ms = 0;
    std::uint64_t expires_unix_ms = 0;
    std::vector<PrebuildRestoreEntry> entries;
    friend bool operator==(const PrebuildRestoreManifest&, const PrebuildRestoreManifest&) = default;
};

const json::Record<PrebuildRestoreEntry>& json_record(json::Tag<PrebuildRestoreEntry>);
const json::Record<PrebuildRestoreManifest>& json_record(json::Tag<PrebuildRestoreManifest>);

Result<PrebuildRestoreManifest> deserialize_prebuild_restore_manifest(std::string_view text);

}  // namespace zarn::engine::documents

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/codec.hpp"

namespace zarn::app::records {

// The sealed set of files an upload may flash (".zarn-upload-artifacts.json" in the build folder),
// written indented with every member. Every record refuses members it does not define; roles,
// schema versions and the sealing rules are the upload artifact gate's.

struct PartitionDefinitionRecord {
    std::string path;
    std::string sha256;

    friend bool operator==(const PartitionDefinitionRecord&, const PartitionDefinitionRecord&) = default;
};

struct UploadArtifactRecord {
    std::string path;
    std::string role;
    std::optional<std::string> flash_address;  // as the board's flash arguments state it
    std::uint64_t size = 0;
    std::string sha256;

    friend bool operator==(const UploadArtifactRecord&, const UploadArtifactRecord&) = default;
};

struct UploadArtifactManifest {
    std::uint32_t schema_version = 0;
    std::string canonical_fqbn;
    std::string build_signature;
    std::optional<PartitionDefinitionRecord> partition_definition;  // boards with a partition table
    std::vector<UploadArtifactRecord> artifacts;

    friend bool operator==(const UploadArtifactManifest&, const UploadArtifactManifest&) = default;
};

// A compilation database row as the compile observation reads it; a row with only a "command"
// line does not read.
struct CompileCommand {
    std::string file;
    std::vector<std::string> arguments;
    std::optional<std::string> directory;

    friend bool operator==(const CompileCommand&, const CompileCommand&) = default;
};

const json::Record<PartitionDefinitionRecord>& json_record(json::Tag<PartitionDefinitionRecord>);
const json::Record<UploadArtifactRecord>& json_record(json::Tag<UploadArtifactRecord>);
const json::Record<UploadArtifactManifest>& json_record(json::Tag<UploadArtifactManifest>);
const json::Record<CompileCommand>& json_record(json::Tag<CompileCommand>);

}  // namespace zarn::app::records

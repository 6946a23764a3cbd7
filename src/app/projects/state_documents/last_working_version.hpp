#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/projects/state_documents/project_snapshot.hpp"
#include "app/projects/state_documents/version_snapshots.hpp"
#include "base/error/error.hpp"
#include "base/json/codec.hpp"

namespace zarn::app::projects::state_documents {

inline constexpr std::uint32_t k_last_working_version_schema_version = 1;

// The records of a last working version's "baseline.json". Every record refuses unknown members
// and checks no string's content: digests, dates and ids are the verification's concern.

// One library copied into the version folder.
struct DependencySnapshot {
    std::string name;
    std::optional<std::string> version;
    std::string source_path;
    std::string snapshot_path;   // relative to the version folder
    std::string content_sha256;  // directory digest of the copy
    std::uint32_t file_count = 0;
    std::uint64_t total_bytes = 0;

    friend bool operator==(const DependencySnapshot&, const DependencySnapshot&) = default;
};

// The dependency lock kept with the version and the copied libraries.
struct LockSummary {
    std::string path;  // "zarn.lock"
    std::string content;
    std::string sha256;  // lower-case hex SHA-256 of `content`
    std::vector<DependencySnapshot> dependencies;

    friend bool operator==(const LockSummary&, const LockSummary&) = default;
};

// The board, core, tools and build settings the version was built with.
struct EnvironmentSnapshot {
    std::string fqbn;
    std::string core_id;
    std::optional<std::string> core_version;  // none or blank: no explicit core version
    std::string arduino_cli_version;
    std::string toolchain_key;
    std::string build_signature;
    std::string compile_profile;
    std::string optimization;

    friend bool operator==(const EnvironmentSnapshot&, const EnvironmentSnapshot&) = default;
};

// The logs kept in the version folder.
struct LogSnapshot {
    std::string compile_path;  // "compile.log"
    std::string upload_path;   // "upload.log"

    friend bool operator==(const LogSnapshot&, const LogSnapshot&) = default;
};

struct LastWorkingVersion {
    std::uint32_t schema_version = 0;
    std::string id;           // capture milliseconds, "-", 32 hex digits of a v4 UUID
    std::string created_at;   // RFC 3339 UTC, three fraction digits, "Z"
    std::string verified_at;  // same form
    ProjectSnapshot project;
    LockSummary lock;
    EnvironmentSnapshot environment;
    FirmwareSnapshot firmware;
    DeviceSnapshot device;
    ResourceSnapshot resources;
    LogSnapshot logs;

    friend bool operator==(const LastWorkingVersion&, const LastWorkingVersion&) = default;
};

const json::Record<DependencySnapshot>& json_record(json::Tag<DependencySnapshot>);
const json::Record<LockSummary>& json_record(json::Tag<LockSummary>);
const json::Record<EnvironmentSnapshot>& json_record(json::Tag<EnvironmentSnapshot>);
const json::Record<LogSnapshot>& json_record(json::Tag<LogSnapshot>);
const json::Record<LastWorkingVersion>& json_record(json::Tag<LastWorkingVersion>);

// A whole "baseline.json"; only whitespace may follow the record.
Result<LastWorkingVersion> deserialize_last_working_version(std::string_view text);
// The text of "baseline.json": two-space indentation, one member per line. The command result
// is the compact form (json::serialize).
std::string serialize_last_working_version(const LastWorkingVersion& version);

}  // namespace zarn::app::projects::state_documents

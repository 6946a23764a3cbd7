#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"

namespace zarn::engine::documents {

// What the platform configuration writes into the persistent toolchain identity file.
inline constexpr std::uint32_t k_persistent_toolchain_identity_schema_version = 6;
inline constexpr std::string_view k_toolchain_identity_schema =
    "zarn_toolchain_cache_key_v13_portable_inputs";
// The file is read only when it holds 1 byte to 32 MiB.
inline constexpr std::size_t k_persistent_toolchain_identity_max_bytes = 32 * 1024 * 1024;
// The kinds written for a directory member.
inline constexpr std::uint8_t k_directory_member_file = 1;
inline constexpr std::uint8_t k_directory_member_directory = 2;

enum class ToolchainIdentityEntryKind { file, directory };

// The change time of an entry, in 100-nanosecond intervals since 1601-01-01 UTC.
struct ToolchainIdentityChangeMarker {
    std::int64_t primary = 0;
    std::int64_t secondary = 0;  // written as 0

    friend bool operator==(const ToolchainIdentityChangeMarker&,
                           const ToolchainIdentityChangeMarker&) = default;
};

// The volume and the file index of an entry: st_dev and st_ino here.
struct ToolchainIdentityFileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;

    friend bool operator==(const ToolchainIdentityFileIdentity&,
                           const ToolchainIdentityFileIdentity&) = default;
};

struct ToolchainIdentityDirectoryMember {
    std::string name;
    std::uint8_t kind = 0;  // any number reads; k_directory_member_* are written

    friend bool operator==(const ToolchainIdentityDirectoryMember&,
                           const ToolchainIdentityDirectoryMember&) = default;
};

struct ToolchainIdentitySnapshotEntry {
    std::string path;  // "/" separators
    ToolchainIdentityEntryKind kind = ToolchainIdentityEntryKind::file;
    std::uint64_t len = 0;
    std::uint64_t modified_ns = 0;  // since 1970-01-01 UTC
    ToolchainIdentityChangeMarker change_marker;
    ToolchainIdentityFileIdentity file_identity;
    std::vector<ToolchainIdentityDirectoryMember> members;  // empty for a file
    // For a file whose content the identity guards: its attributes and content digest as observed when
    // the identity was computed, so that a later process need not read the unchanged file again.
    std::optional<std::uint32_t> attributes{};
    std::optional<std::string> content_sha256{};

    friend bool operator==(const ToolchainIdentitySnapshotEntry&,
                           const ToolchainIdentitySnapshotEntry&) = default;
};

struct PersistentToolchainIdentity {
    std::uint32_t schema_version = 0;
    std::string identity_schema;
    std::string host_os;
    std::string host_arch;
    std::string vendor;
    std::string arch;
    std::string target_scope;
    std::string selected_version;
    std::string plan_fingerprint;
    std::string cache_key;
    std::vector<ToolchainIdentitySnapshotEntry> snapshot;
    // The content of the board's toolchain, shared by every board built by the same tools.
    std::optional<std::string> toolchain_content{};

    friend bool operator==(const PersistentToolchainIdentity&, const PersistentToolchainIdentity&) = default;
};

const json::Enumeration<ToolchainIdentityEntryKind>& json_enumeration(json::Tag<ToolchainIdentityEntryKind>);
const json::Record<ToolchainIdentityChangeMarker>& json_record(json::Tag<ToolchainIdentityChangeMarker>);
const json::Record<ToolchainIdentityFileIdentity>& json_record(json::Tag<ToolchainIdentityFileIdentity>);
const json::Record<ToolchainIdentityDirectoryMember>& json_record(
    json::Tag<ToolchainIdentityDirectoryMember>);
const json::Record<ToolchainIdentitySnapshotEntry>& json_record(json::Tag<ToolchainIdentitySnapshotEntry>);
const json::Record<PersistentToolchainIdentity>& json_record(json::Tag<PersistentToolchainIdentity>);

Result<PersistentToolchainIdentity> deserialize_persistent_toolchain_identity(std::string_view text);

// Key matchers: the field position of a key (in table order), none for keys to skip.
std::optional<std::size_t> visit_persistent_toolchain_identity_field(std::string_view key);
std::optional<std::size_t> visit_snapshot_entry_field(std::string_view key);

}  // namespace zarn::engine::documents

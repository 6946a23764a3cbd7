#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/hash/sha256.hpp"
#include "engine/build_services/file_identity.hpp"
#include "engine/documents/toolchain_identity.hpp"

namespace zarn::engine::toolchain_identity {

using DirectoryMember = documents::ToolchainIdentityDirectoryMember;

// One observed path below the toolchain root: metadata, a folder's members and, for the few files
// whose content matters, a digest.
struct GuardSnapshotEntry {
    std::string path;  // root-relative, "/" separated
    build_services::IdentityKind kind = build_services::IdentityKind::file;
    std::uint64_t size = 0;
    std::uint64_t modified_ns = 0;
    std::uint32_t attributes = 0;
    std::optional<documents::ToolchainIdentityChangeMarker> change_marker;
    std::optional<documents::ToolchainIdentityFileIdentity> file_identity;
    std::vector<DirectoryMember> members;  // sorted by name, then kind; empty for a file
    std::optional<hash::Sha256Digest> content_digest;

    friend bool operator==(const GuardSnapshotEntry&, const GuardSnapshotEntry&) = default;
};

// A cheap, exact description of the paths an identity depends on.
struct ToolchainGuardSnapshot {
    std::vector<GuardSnapshotEntry> entries;  // in path order
    std::set<std::string> paths;
    std::uint64_t content_bytes = 0;
};

// Root-relative text → the path below the root.
using GuardPathMap = std::map<std::string, std::filesystem::path>;

// The stored form of a change time (100-ns ticks since 1601) from nanoseconds since 1970.
documents::ToolchainIdentityChangeMarker change_marker_from_nanoseconds(std::int64_t nanoseconds);

// A folder's members as (name, 1 file or 2 folder), sorted; none when it cannot be listed or holds a
// link or a name that is not UTF-8.
std::optional<std::vector<DirectoryMember>> list_directory_members(const std::filesystem::path& folder);

struct ObservedPath {
    GuardSnapshotEntry entry;
    std::uint64_t bytes_read = 0;
};

// Observes one path through one handle; fails when it changes while it is observed. A digest is
// reused from `earlier` when that entry describes the same file unchanged.
std::optional<ObservedPath> observe_guard_path(const std::filesystem::path& root,
                                               const std::filesystem::path& path, std::string text,
                                               const GuardSnapshotEntry* earlier, bool digest_wanted);

// Observes every path of the map on up to 8 threads; none when the root is no real folder or any
// observation fails.
std::optional<ToolchainGuardSnapshot> observe_toolchain_guard_paths(const std::filesystem::path& root,
                                                                    GuardPathMap path_map,
                                                                    std::set<std::string> path_set,
                                                                    const ToolchainGuardSnapshot* earlier,
                                                                    std::set<std::string> content_set);

// Observes the paths of an earlier guard again, reusing its digests for unchanged files.
std::optional<ToolchainGuardSnapshot> reobserve_guard_snapshot(const std::filesystem::path& root,
                                                               const ToolchainGuardSnapshot& earlier);

// The number of threads a guard of `path_count` paths is observed on.
std::size_t guard_worker_count(std::size_t available, std::size_t path_count);

}  // namespace zarn::engine::toolchain_identity

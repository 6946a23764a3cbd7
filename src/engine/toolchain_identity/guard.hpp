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
    // Wall-clock start of the observation, nanoseconds since 1970; 0 when unknown. A folder whose
    // change time lies well before it was listed after its last change.
    std::int64_t observed_at_ns = 0;
};

// Root-relative text → the path below the root.
using GuardPathMap = std::map<std::string, std::filesystem::path>;

// The stored form of a change time (100-ns ticks since 1601) from nanoseconds since 1970.
documents::ToolchainIdentityChangeMarker change_marker_from_nanoseconds(std::int64_t nanoseconds);

// A folder's members as (name, 1 file or 2 folder), sorted; none when it cannot be listed or holds a
// link or a name that is not UTF-8.
std::optional<std::vector<DirectoryMember>> list_directory_members(const std::filesystem::path& folder);

// Observes every path (root-relative texts, sorted and unique): each folder's names through one
// handle of the folder, then the wanted digests on up to 8 threads, each through a handle checked
// against the observed version. None when the root is no real folder or any observation fails.
std::optional<ToolchainGuardSnapshot> observe_toolchain_guard_texts(const std::filesystem::path& root,
                                                                    const std::vector<std::string>& texts,
                                                                    std::set<std::string> path_set,
                                                                    const ToolchainGuardSnapshot* earlier,
                                                                    const std::set<std::string>& content_set);

// The same for the texts of a path map.
std::optional<ToolchainGuardSnapshot> observe_toolchain_guard_paths(const std::filesystem::path& root,
                                                                    GuardPathMap path_map,
                                                                    std::set<std::string> path_set,
                                                                    const ToolchainGuardSnapshot* earlier,
                                                                    std::set<std::string> content_set);

// Whether every path of `guard` is still the version it observed and every folder's listing still
// stands (the folder unchanged since well before it was listed): then the guard describes the disk as
// it is, and nothing need be observed again. False whenever anything would need a fresh look.
bool guard_still_holds(const std::filesystem::path& root, const ToolchainGuardSnapshot& guard);

// Observes the paths of an earlier guard again, reusing its digests for unchanged files.
std::optional<ToolchainGuardSnapshot> reobserve_guard_snapshot(const std::filesystem::path& root,
                                                               const ToolchainGuardSnapshot& earlier);

}  // namespace zarn::engine::toolchain_identity

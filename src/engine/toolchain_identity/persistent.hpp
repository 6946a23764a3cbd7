#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/documents/toolchain_identity.hpp"
#include "engine/toolchain_identity/guard.hpp"
#include "engine/toolchain_identity/tool_dependencies.hpp"

namespace zarn::engine::toolchain_identity {

inline constexpr std::string_view k_identity_family = "toolchain-identity-v6";
inline constexpr std::string_view k_identity_temporary_prefix = ".zarn-tmp-toolchain-identity-";
inline constexpr std::size_t k_max_identity_files = 24;
inline constexpr std::uint64_t k_max_identity_folder_bytes = 134'217'728;

// A stored identity that still describes the disk: the board's key, the content of its toolchain and
// the guard observed for it.
struct PersistentIdentityHit {
    std::string cache_key;
    std::string toolchain_content;
    ToolchainGuardSnapshot guard;
};

// The process-wide count of managed Core package changes; a change cancels identity stores.
std::uint64_t managed_package_generation();
// Counts one managed package change and empties the process-local identity cache.
void bump_managed_package_generation();

// "<root>/cache/zarn-forge/toolchain-identity-v6", created, reached through plain folders only.
std::optional<std::filesystem::path> toolchain_identity_directory(const std::filesystem::path& root);

// 20 hex digits naming the host, package, architecture and tool dependency scope.
std::string toolchain_cache_scope(std::string_view package, std::string_view architecture,
                                  std::string_view dependency_scope);

// The stored identity of this platform and toolchain, while its snapshot still matches the disk. A board
// with no identity file of its own takes the toolchain's content from the newest sound file of another
// board built by the same tools, so a board switch in a new process reads no tool again.
std::optional<PersistentIdentityHit> load_persistent_toolchain_identity(
    const std::filesystem::path& root, std::string_view package, std::string_view architecture,
    std::string_view version, const PlatformToolDependencies& dependencies,
    const ToolchainGuardSnapshot* cached_guard);

// Stores a freshly computed key with the guard observed before it was computed, which the caller
// observed again afterwards and found unchanged: the guard's platform configuration entries are the
// stored snapshot, with the digests of the files it read, so that a later load reads only files that
// changed.
void store_persistent_toolchain_identity(const std::filesystem::path& root, std::string_view package,
                                         std::string_view architecture, std::string_view version,
                                         const PlatformToolDependencies& dependencies,
                                         const std::string& cache_key, const std::string& toolchain_content,
                                         const ToolchainGuardSnapshot& guard);

// Bounds the folder by least recent use (a load that takes a file renews its time): stale temporary
// files, identity files past the newest 24 or 128 MiB, and links go.
// False when something in it makes loads unsafe (a folder of such a name, a link, too many entries).
bool prune_toolchain_identity_directory(const std::filesystem::path& folder);

// The label a stored key carries: "3.3.6" for the verified ESP32 mirror core, else the version.
std::string cache_key_version_label(const std::filesystem::path& root, std::string_view package,
                                    std::string_view architecture, std::string_view version);

// True when the name's digest segment equals the SHA-256 of `bytes`.
bool identity_file_digest_matches(const std::filesystem::path& path, std::string_view bytes);

std::optional<ToolchainGuardSnapshot> guard_request_from_snapshot(
    const std::filesystem::path& root, std::string_view package, std::string_view architecture,
    std::string_view version, const PlatformToolDependencies& dependencies,
    const std::vector<documents::ToolchainIdentitySnapshotEntry>& entries);

bool snapshot_matches_guard(const std::vector<documents::ToolchainIdentitySnapshotEntry>& entries,
                            const ToolchainGuardSnapshot& guard);

}  // namespace zarn::engine::toolchain_identity

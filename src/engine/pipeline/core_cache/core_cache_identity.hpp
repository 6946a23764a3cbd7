#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "base/error/error.hpp"
#include "engine/documents/core_cache.hpp"

// Whether a compiled Core archive (folder/core/core.a) may be trusted: the identity file beside it must
// name the expected board, profile and fast-build signature, a managed Arduino CLI, and the archive's
// current digest.
namespace zarn::engine::pipeline::core_cache {

using documents::CoreCacheIdentity;

inline constexpr std::uint32_t k_core_cache_schema_version = 7;

std::filesystem::path core_archive_path(const std::filesystem::path& folder);
std::filesystem::path core_cache_identity_path(const std::filesystem::path& folder);

// The expected identity with the digest of the archive now in the folder; none when the archive cannot
// be read.
std::optional<CoreCacheIdentity> measure_core_cache_identity(const std::filesystem::path& folder,
                                                             const CoreCacheIdentity& expected);

// Writes a measured identity beside the archive (the folder created when missing). An archive changed
// since it was measured no longer matches it, so the identity vouches for nothing.
Result<void> record_core_cache_identity(const std::filesystem::path& folder, const CoreCacheIdentity& measured);

// Measures and records the expected identity. "Core archive is missing or unreadable" when the archive
// cannot be read; then no identity file is written.
Result<void> write_core_cache_identity(const std::filesystem::path& folder,
                                       const CoreCacheIdentity& expected);

// Whether an identity matches the expected one, names an archive digest and both were taken with a
// managed Arduino CLI: what a stored identity must pass before its archive is hashed.
bool identity_is_trusted(const CoreCacheIdentity& identity, const CoreCacheIdentity& expected);

// The stored identity when it matches the expected one and the archive still has its digest; none in
// every other case, also without a managed Arduino CLI. The archive is hashed only after every other
// check passed.
std::optional<CoreCacheIdentity> read_core_cache_identity(const std::filesystem::path& folder,
                                                          const CoreCacheIdentity& expected);

bool has_core_cache_identity(const std::filesystem::path& folder, const CoreCacheIdentity& expected);

// An archive in any of the known places: core/core.a, core.a, build/core/core.a, build/core.a.
bool has_core_archive(const std::filesystem::path& folder);

// Whether a candidate that is a real folder (no link) holds a plain-file core/core.a with a valid
// identity; the first such candidate answers.
bool any_dir_has_valid_core_cache(const std::vector<std::filesystem::path>& candidates,
                                  const CoreCacheIdentity& expected);

}  // namespace zarn::engine::pipeline::core_cache

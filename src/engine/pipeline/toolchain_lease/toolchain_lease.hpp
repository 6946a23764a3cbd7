#pragma once

#include <filesystem>
#include <future>
#include <string_view>

#include "base/error/error.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/documents/core_cache.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/toolchain_identity/lease.hpp"

namespace zarn::engine::pipeline {

using toolchain_identity::ToolchainIdentityLease;

// The canonical toolchain root for a lease: a root that is a real folder (no link).
Result<std::filesystem::path> validate_lease_root(const std::filesystem::path& sysroot);

// Pins the toolchain of one request; refused when managed Core packages change meanwhile.
Result<ToolchainIdentityLease> start_toolchain_identity_lease(const std::filesystem::path& sysroot,
                                                              const fqbn::BoardTarget& board);

// The lease still belongs to this root and board, and no managed Core package changed since it started.
Result<void> check_toolchain_identity_lease(const ToolchainIdentityLease& lease,
                                            const std::filesystem::path& sysroot,
                                            const fqbn::BoardTarget& board);

// At a commit point of cached evidence or compiled output: the lease still holds and the toolchain's
// identity, computed again, is the one the lease pinned, with no managed Core package change meanwhile.
Result<void> revalidate_toolchain_identity(const ToolchainIdentityLease& lease,
                                           const std::filesystem::path& sysroot,
                                           const fqbn::BoardTarget& board);

// The same check on another thread: the caller's steps until the commit point need none of it. The
// lease, the folder and the board are the caller's until the result is taken.
std::future<Result<void>> start_toolchain_revalidation(const ToolchainIdentityLease& lease,
                                                       const std::filesystem::path& sysroot,
                                                       const fqbn::BoardTarget& board);

// After a successful compile, before its output is committed to a cache: on a failed revalidation the
// build's metadata file and the Core cache identity in `build_dir` go, and the commit is refused.
Result<void> commit_if_toolchain_unchanged(const ToolchainIdentityLease& lease,
                                           const std::filesystem::path& sysroot,
                                           const fqbn::BoardTarget& board,
                                           const std::filesystem::path& build_meta_file,
                                           const std::filesystem::path& build_dir);

// The same with a revalidation the caller ran itself after the compile ended (so that it can overlap
// other post-build work).
Result<void> commit_if_revalidated(Result<void> revalidated, const std::filesystem::path& build_meta_file,
                                   const std::filesystem::path& build_dir);

// The Core cache identity a Core built for this board and profile must carry (its archive digest
// still empty): the toolchain identity computed now and whether a safe managed CLI is present.
documents::CoreCacheIdentity expected_core_cache_identity(const std::filesystem::path& sysroot,
                                                          const fqbn::BoardTarget& board,
                                                          build_services::CompileProfileKind profile);

// The same record with the toolchain identity the request's lease pinned and the caller's managed-CLI
// answer.
documents::CoreCacheIdentity expected_core_cache_identity_for_lease(
    const std::filesystem::path& sysroot, const fqbn::BoardTarget& board,
    build_services::CompileProfileKind profile, std::string_view toolchain_identity, bool managed_cli);

// Fast profiles need the managed Arduino CLI the lease started with, still safe now; release passes.
Result<void> require_managed_cli_for_fast_profile(const ToolchainIdentityLease& lease,
                                                  const std::filesystem::path& sysroot,
                                                  build_services::CompileProfileKind profile);

// The lease started with a managed CLI and a safe one is there now.
bool managed_cli_still_safe(const ToolchainIdentityLease& lease, const std::filesystem::path& sysroot);

// A safe managed CLI is in the toolchain root.
bool managed_cli_present(const std::filesystem::path& sysroot);

}  // namespace zarn::engine::pipeline

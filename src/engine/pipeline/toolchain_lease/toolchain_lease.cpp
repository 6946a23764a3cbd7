/*
 * Ties a compile to the toolchain it started with. Starting a lease records the canonical sysroot,
 * board, package generation and toolchain identity; the quick check compares the first three, and
 * revalidation also computes the identity again. The commit functions act on that outcome and
 * remove the cache evidence when it is a failure. The remaining functions build the expected core
 * cache record and decide whether a fast profile may run with the managed CLI.
 */
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"

#include <sys/stat.h>

#include <system_error>

#include "engine/build_services/managed_cli.hpp"
#include "engine/toolchain_identity/paths.hpp"
#include "engine/toolchain_identity/persistent.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::pipeline {

namespace fs = std::filesystem;

// Returns the canonical path, so that two spellings of one folder compare equal in later checks.
Result<fs::path> validate_lease_root(const fs::path& sysroot) {
    const auto status = platform::fs::stat_no_follow(sysroot);
    if (!status) {
        return fail_with_cause("toolchain identity lease sysroot is missing or unreadable", status.error());
    }
    // The status was taken without following links, so a symbolic link to a folder is refused here
    // even though canonical could resolve it.
    if (!S_ISDIR(status->st_mode)) {
        return fail("toolchain identity lease sysroot must be a real directory");
    }
    std::error_code error;
    fs::path canonical = fs::canonical(sysroot, error);
    if (error) {
        return fail_with_cause("failed to canonicalize toolchain identity lease sysroot",
                               Error{error.message()});
    }
    return canonical;
}

// Finding the CLI is not enough; its file identity must be readable too. A failure of either step
// counts as absent.
bool managed_cli_present(const fs::path& sysroot) {
    const auto managed = build_services::resolve_managed_arduino_cli(sysroot);
    return managed && build_services::executable_file_identity(*managed).has_value();
}

Result<ToolchainIdentityLease> start_toolchain_identity_lease(const fs::path& sysroot,
                                                              const fqbn::BoardTarget& board) {
    fs::path canonical = ZARN_TRY(validate_lease_root(sysroot));
    // Read before the identity is computed and compared again afterwards. If it goes from 4 to 5
    // in between, the identity may mix files from before and after the package change, so no lease
    // is given.
    const std::uint64_t generation = toolchain_identity::managed_package_generation();
    const bool managed_cli = managed_cli_present(sysroot);
    toolchain_identity::ToolchainIdentity identity =
        toolchain_identity::compute_toolchain_identity(sysroot, board);
    if (toolchain_identity::managed_package_generation() != generation) {
        return fail("managed Core packages changed while starting the toolchain identity lease");
    }
    // The fields are set by position. Moving the identity's text out leaves its source member
    // intact for the last field.
    return ToolchainIdentityLease{std::move(canonical), board.text(), std::move(identity.text),
                                  generation,           managed_cli,  identity.source};
}

// Cheap enough to repeat, since it does not compute the identity. A change to the toolchain that
// leaves the package generation alone passes here and is caught only by revalidation.
Result<void> check_toolchain_identity_lease(const ToolchainIdentityLease& lease, const fs::path& sysroot,
                                            const fqbn::BoardTarget& board) {
    const fs::path canonical = ZARN_TRY(validate_lease_root(sysroot));
    // The lease stores a canonical path, so the comparison must use the canonical form of the
    // argument as well.
    if (canonical != lease.sysroot || board.text() != lease.fqbn) {
        return fail("toolchain identity lease target mismatch; refusing cross-sysroot or cross-FQBN reuse");
    }
    if (toolchain_identity::managed_package_generation() != lease.package_generation) {
        return fail("managed Core packages changed after the toolchain identity lease started");
    }
    return {};
}

// The quick check runs first, so a wrong target or a known package change is reported without
// computing the identity.
Result<void> revalidate_toolchain_identity(const ToolchainIdentityLease& lease, const fs::path& sysroot,
                                           const fqbn::BoardTarget& board) {
    ZARN_TRY(check_toolchain_identity_lease(lease, sysroot, board));
    // Both readings are compared with the lease and not just with each other, so a change before,
    // during or right after the computation is noticed.
    const std::uint64_t before = toolchain_identity::managed_package_generation();
    const std::string identity = toolchain_identity::compute_toolchain_identity(sysroot, board).text;
    const std::uint64_t after = toolchain_identity::managed_package_generation();
    if (before != lease.package_generation || after != lease.package_generation) {
        return fail("managed Core packages changed while revalidating the compiled toolchain identity");
    }
    if (identity != lease.toolchain_identity) {
        return fail("Core or toolchain identity changed during compilation; refusing cache evidence commit");
    }
    return {};
}

// The task holds references to all three arguments, so they must live until it has finished; a
// temporary passed here would be gone too early. The async policy starts the work at once instead
// of at the first get, and destroying the returned future waits for the task.
std::future<Result<void>> start_toolchain_revalidation(const ToolchainIdentityLease& lease,
                                                       const fs::path& sysroot, const fqbn::BoardTarget& board) {
    return std::async(std::launch::async,
                      [&lease, &sysroot, &board] { return revalidate_toolchain_identity(lease, sysroot, board); });
}

Result<void> commit_if_toolchain_unchanged(const ToolchainIdentityLease& lease, const fs::path& sysroot,
                                           const fqbn::BoardTarget& board, const fs::path& build_meta_file,
                                           const fs::path& build_dir) {
    return commit_if_revalidated(revalidate_toolchain_identity(lease, sysroot, board), build_meta_file,
                                 build_dir);
}

// Takes a finished outcome, so a caller that ran the revalidation in the background can use the
// same commit step. Success changes nothing on disk.
Result<void> commit_if_revalidated(Result<void> revalidated, const fs::path& build_meta_file,
                                   const fs::path& build_dir) {
    if (revalidated) {
        return {};
    }
    std::error_code ignored;
    // Both records are removed so that a later build cannot take this output as proven. Removal
    // errors are ignored because the files may not exist and the identity failure is the one to
    // report. Other files in the build folder stay.
    fs::remove(build_meta_file, ignored);
    fs::remove(build_dir / ".zarn-core-cache.json", ignored);
    return fail_with_cause("compiled output was not committed because its toolchain identity changed",
                           std::move(revalidated).error());
}

// Uses the identity and CLI state handed in, so the record matches the moment of the lease and not
// the present disk state. The archive hash stays empty, as no archive is read here.
documents::CoreCacheIdentity expected_core_cache_identity_for_lease(
    const fs::path& sysroot, const fqbn::BoardTarget& board, build_services::CompileProfileKind profile,
    std::string_view toolchain_identity, bool managed_cli) {
    return documents::CoreCacheIdentity{
        .schema_version = 7,
        .fqbn = board.text(),
        .profile = std::string(build_services::profile_folder_name(profile)),
        .signature = build_services::core_cache_signature(sysroot, board, profile, toolchain_identity),
        .managed_cli_identity_available = managed_cli,
        .core_archive_sha256 = {},
    };
}

// Without a lease, the identity and the CLI state are both taken from the sysroot at the time of
// the call.
documents::CoreCacheIdentity expected_core_cache_identity(const fs::path& sysroot,
                                                          const fqbn::BoardTarget& board,
                                                          build_services::CompileProfileKind profile) {
    return expected_core_cache_identity_for_lease(
        sysroot, board, profile, toolchain_identity::compute_toolchain_identity(sysroot, board).text,
        managed_cli_present(sysroot));
}

// Both moments count: a CLI that appeared after the lease began is not accepted, nor is one that
// has since gone. If it was absent at the start, the disk is not consulted.
bool managed_cli_still_safe(const ToolchainIdentityLease& lease, const fs::path& sysroot) {
    return lease.managed_cli_at_start && managed_cli_present(sysroot);
}

Result<void> require_managed_cli_for_fast_profile(const ToolchainIdentityLease& lease,
                                                  const fs::path& sysroot,
                                                  build_services::CompileProfileKind profile) {
    // A Release build passes before the CLI is looked at, so it works without a managed one.
    if (profile == build_services::CompileProfileKind::release || managed_cli_still_safe(lease, sysroot)) {
        return {};
    }
    return fail(
        "Fast compilation requires a safe managed Arduino CLI; use the Release profile for an ordinary PATH "
        "fallback "
        "build");
}

}  // namespace zarn::engine::pipeline

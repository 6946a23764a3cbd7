/*
 * Carries out the resets of a board's compile cache. Each one invalidates the board's build
 * caches, removes further paths of its own choice, settles the force-rebuild markers and reports
 * the totals. One running InvalidationResult is handed from removal to removal and ends up in the
 * report. A step that fails returns at once, so entries removed before it stay removed and no
 * report is made. The ready-install reset also checks the prebuilt Core before and after its
 * removals.
 */
#include "engine/pipeline/cache_clearing/compile_cache_reset.hpp"

#include <cerrno>
#include <system_error>
#include <vector>

#include "base/path_text/path_text.hpp"
#include "engine/pipeline/build_cache/cache_invalidation.hpp"
#include "engine/pipeline/core_cache/core_cache_identity.hpp"
#include "engine/pipeline/core_cache/prebuilt_core.hpp"
#include "engine/sysroot/board_caches.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::pipeline::cache_clearing {

namespace fs = std::filesystem;
using build_cache::InvalidationResult;
using build_cache::PrebuiltSnapshots;

namespace {

// Fills only what the resets have in common. The flags keep their defaults until a caller sets
// those that apply, so ccache_store_preserved stays true for every reset here.
CompileCacheResetReport report_of(const fqbn::BoardTarget& board, const InvalidationResult& removed) {
    CompileCacheResetReport report;
    report.fqbn = board.given();
    report.removed_entries = removed.removed_entries;
    report.removed_bytes = removed.removed_bytes;
    return report;
}

// "q" followed only by ASCII digits.
bool is_generation_folder_name(const std::string& name) {
    // The length test rules out a bare `q`, in which the search would find no wrong character and
    // so report a match: `q12` passes, `q` and `q1a` do not.
    return name.size() >= 2 && name.front() == 'q' &&
           name.find_first_not_of("0123456789", 1) == std::string::npos;
}

// Covers the markers of all the board's aliases, since one left under an older key would still
// stand for a pending rebuild.
Result<void> remove_markers(const fs::path& cache_root, const fqbn::BoardTarget& board) {
    for (const fs::path& marker : build_cache::board_force_rebuild_marker_paths(cache_root, board)) {
        std::error_code error;
        // A marker that does not exist makes remove return false without an error, so it passes.
        // Any other error stops the loop, and the markers after it are not tried.
        if (!fs::remove(marker, error) && error && error != std::errc::no_such_file_or_directory) {
            return fail("Failed to remove {}: {}", path_text::to_forward_slash_path(marker), error.message());
        }
    }
    return {};
}

}  // namespace

const json::Record<CompileCacheResetReport>& json_record(json::Tag<CompileCacheResetReport>) {
    using R = CompileCacheResetReport;
    using json::member;
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid. A field added to the report needs an entry here to appear in the JSON.
    static const json::Record<R> record{
        "CompileCacheResetReport",
        {member<&R::fqbn>("fqbn"), member<&R::removed_entries>("removed_entries"),
         member<&R::removed_bytes>("removed_bytes"),
         member<&R::force_rebuild_pending>("force_rebuild_pending"), member<&R::reset_scope>("reset_scope"),
         member<&R::ccache_store_preserved>("ccache_store_preserved"),
         member<&R::prebuilt_core_preserved>("prebuilt_core_preserved"),
         member<&R::prebuilt_core_validated>("prebuilt_core_validated"),
         member<&R::force_ccache_recache>("force_ccache_recache")}};
    return record;
}

Result<CompileCacheResetReport> clear_board_compile_cache_dirs(const fs::path& cache_root,
                                                               const sysroot::Sysroot& sysroot,
                                                               const fqbn::BoardTarget& board) {
    InvalidationResult removed = ZARN_TRY(
        build_cache::invalidate_board_build_caches(cache_root, sysroot, board, PrebuiltSnapshots::remove));
    // And what the board's builds wrote into the caches every project shares: the board's parts, whole.
    ZARN_TRY(build_cache::remove_cache_paths(
        sysroot::board_cache_parts(sysroot.root, sysroot::board_cache_name(board)), removed));
    const fs::path marker = build_cache::force_rebuild_marker_path(cache_root, board);
    // Only the primary key's marker stays: the older alias markers are retired.
    for (const fs::path& alias : build_cache::board_force_rebuild_marker_paths(cache_root, board)) {
        if (alias != marker) {
            std::error_code ignored;
            // An alias that cannot be deleted does not fail this reset, unlike in remove_markers.
            fs::remove(alias, ignored);
        }
    }
    std::error_code error;
    fs::create_directories(marker.parent_path(), error);
    // The error code is tested and not the return value, which is also false when the folder
    // already exists.
    if (error) {
        return fail("Failed to create {}: {}", path_text::to_forward_slash_path(marker.parent_path()),
                    error.message());
    }
    // Written only after the removals have succeeded: if one of them fails, the function returns
    // before it requests a forced rebuild.
    ZARN_TRY(platform::fs::write_file_atomically(marker, build_cache::k_force_rebuild_marker_content));
    CompileCacheResetReport report = report_of(board, removed);
    report.force_rebuild_pending = true;
    report.reset_scope = "exact-full-fqbn";
    report.force_ccache_recache = true;
    return report;
}

Result<CompileCacheResetReport> clear_first_project_compile_cache(const fs::path& cache_root,
                                                                  const sysroot::Sysroot& sysroot,
                                                                  const fqbn::BoardTarget& board,
                                                                  ProjectCacheGeneration& generation) {
    InvalidationResult removed = ZARN_TRY(
        build_cache::invalidate_board_build_caches(cache_root, sysroot, board, PrebuiltSnapshots::remove));
    const fs::path builds = cache_root / "build";
    auto entries = platform::fs::folder_entries(builds);
    // A cache without a build folder has no generations to remove and is no failure: ENOENT
    // passes, and value_or below supplies an empty list.
    if (!entries && entries.error().code != ENOENT) {
        return fail("Failed to read {}: {}", path_text::to_forward_slash_path(builds),
                    entries.error().text());
    }
    std::vector<fs::path> generations;
    for (platform::fs::FolderEntry& entry : entries.value_or(std::vector<platform::fs::FolderEntry>{})) {
        // The name alone decides, whichever board the folder was used for; other folders under the
        // build folder are left to the invalidation above.
        if (is_generation_folder_name(entry.path.filename().string())) {
            generations.push_back(std::move(entry.path));
        }
    }
    ZARN_TRY(build_cache::remove_cache_paths(std::move(generations), removed));
    // Advances only once the old generation folders are gone, so a failed removal leaves the
    // generation as it was. If removing the markers fails afterwards, the generation has already
    // moved on.
    generation.advance();
    ZARN_TRY(remove_markers(cache_root, board));
    CompileCacheResetReport report = report_of(board, removed);
    report.reset_scope = "first-project-full-fqbn";
    return report;
}

// One valid candidate is enough. The lookup gets the board's own cache key, while the removal in
// the ready-install reset walks all key aliases.
bool has_validated_quick_fast_prebuilt_core(const sysroot::Sysroot& sysroot, const fqbn::BoardTarget& board,
                                            const documents::CoreCacheIdentity& expected_quick_fast) {
    return core_cache::any_dir_has_valid_core_cache(
        core_cache::prebuilt_snapshot_candidates(
            sysroot, build_cache::fqbn_cache_key_of(board),
            build_services::profile_folder_name(build_services::CompileProfileKind::quick_fast)),
        expected_quick_fast);
}

Result<CompileCacheResetReport> clear_ready_install_compile_cache(
    const fs::path& cache_root, const sysroot::Sysroot& sysroot, const fqbn::BoardTarget& board,
    const documents::CoreCacheIdentity& expected_quick_fast) {
    // Checked before anything is deleted, so a refused reset leaves the cache and the markers as
    // they were.
    if (!has_validated_quick_fast_prebuilt_core(sysroot, board, expected_quick_fast)) {
        return fail("ready-install cache reset requires an exact-target validated QuickFast Core");
    }
    // Preserve keeps the snapshots out of the general invalidation, unlike in the other resets;
    // their project parts are picked out by name below.
    InvalidationResult removed = ZARN_TRY(
        build_cache::invalidate_board_build_caches(cache_root, sysroot, board, PrebuiltSnapshots::preserve));
    const std::vector<fs::path> repositories = sysroot::prebuilt_core_roots(sysroot);
    std::vector<fs::path> project_parts;
    // Lists every combination of key, profile, repository and part: two keys, two profiles and one
    // repository would give 2 * 2 * 1 * 4 = 16 paths. Nothing here tests whether a path exists.
    for (const std::string& key : build_cache::cache_key_aliases(board)) {
        for (const std::string_view profile : build_cache::k_cache_profile_folders) {
            for (const fs::path& repository : repositories) {
                const fs::path snapshot = repository / build_cache::build_folder_name(key, profile);
                for (const std::string_view part :
                     {"build", "snapshot_meta.json", "snapshot_backup.ino", "libraries"}) {
                    // Only the named parts are listed, never the snapshot folder itself, because
                    // removing that would take the Core with it.
                    project_parts.push_back(snapshot / part);
                }
            }
        }
    }
    ZARN_TRY(build_cache::remove_cache_paths(std::move(project_parts), removed));
    // Checked again because the removals worked inside the snapshot folders. A failure here
    // reports the loss but does not undo it, and the markers stay because they are removed only
    // afterwards.
    if (!has_validated_quick_fast_prebuilt_core(sysroot, board, expected_quick_fast)) {
        return fail("ready-install cache reset lost its validated exact-target Core");
    }
    ZARN_TRY(remove_markers(cache_root, board));
    CompileCacheResetReport report = report_of(board, removed);
    report.reset_scope = "ready-install-project-full-fqbn";
    // Both flags rest on the second check: this point is reached only when the Core was still
    // valid after the removals.
    report.prebuilt_core_preserved = true;
    report.prebuilt_core_validated = true;
    return report;
}

}  // namespace zarn::engine::pipeline::cache_clearing

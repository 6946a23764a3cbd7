/*
 * Carries compiled Cores between build folders, sibling profile caches and snapshot folders.
 * Publishing copies from a build into a snapshot, injecting copies from a snapshot into a build,
 * and seeding takes the Core of another profile's build folder. These three start from an identity
 * that fits the expected one, compare the trees after copying and record the identity last, so an
 * unfinished copy gets no record of its own. Saving a whole build is simpler and does without
 * identity and comparison. A false or empty result means that no copy was made and is no failure.
 */
#include "engine/pipeline/core_cache/prebuilt_core.hpp"

#include <array>
#include <system_error>

#include "base/path_text/path_text.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "engine/pipeline/core_cache/cache_tree.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/kept_folder.hpp"

namespace zarn::engine::pipeline::core_cache {

namespace fs = std::filesystem;

namespace {

// Tried in this order, so qfast2 wins when both folders would do.
constexpr std::array<std::string_view, 2> k_seed_sibling_folders = {"qfast2", "sfast2"};

std::string shown(const fs::path& path) {
    return path_text::to_forward_slash_path(path);
}

Result<void> create_folder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return fail("Failed to create {}: {}", shown(folder), error.message());
    }
    return {};
}

Result<void> remove_if_present(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
    if (error) {
        return fail("Failed to remove {}: {}", shown(path), error.message());
    }
    return {};
}

// For clearing up on the way to a reported failure: an error from the removal would only hide the
// verification error that matters to the caller.
void remove_ignoring_errors(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
}

// Counts what a snapshot of the canonical repository gained since it held `bytes_before`.
void count_snapshot(const fs::path& snapshot, const Result<std::uint64_t>& bytes_before) {
    Result<std::uint64_t> gained = platform::fs::kept_entry_bytes(snapshot);
    if (gained && bytes_before) {
        // The sizes are unsigned, so a snapshot that shrank has to count as 0. Growth from 300 to
        // 500 bytes gives 200, but 300 - 500 would wrap round to a huge number.
        gained = *gained > *bytes_before ? *gained - *bytes_before : 0;
    } else if (gained) {
        // The size is known now but was not before, so no gain can be worked out. The earlier
        // error is handed on instead of counting the full size as new.
        gained = std::unexpected(bytes_before.error());
    }
    platform::fs::count_kept({snapshot.parent_path(), k_prebuilt_cores_bytes, {}}, snapshot, gained);
}

}  // namespace

Result<fs::path> prebuilt_snapshot_dir(const sysroot::Sysroot& sysroot, std::string_view key,
                                       std::string_view profile_folder) {
    return ZARN_TRY(sysroot::prebuilt_cores_root_checked(sysroot)) /
           build_cache::build_folder_name(key, profile_folder);
}

// Gives one path per repository, in the order of prebuilt_core_roots, without checking that it
// exists. inject_prebuilt_core passes over those that hold no acceptable Core and uses the first
// that does.
std::vector<fs::path> prebuilt_snapshot_candidates(const sysroot::Sysroot& sysroot, std::string_view key,
                                                   std::string_view profile_folder) {
    std::vector<fs::path> candidates;
    for (const fs::path& repository : sysroot::prebuilt_core_roots(sysroot)) {
        candidates.push_back(repository / build_cache::build_folder_name(key, profile_folder));
    }
    return candidates;
}

// True means that the snapshot is current, whether or not this call copied anything. With
// `recorded` given, the build's own record is not read and its archive not hashed here; the digest
// is taken as stated until the copy is measured.
Result<bool> publish_prebuilt_core_snapshot(const sysroot::Sysroot& sysroot, const fqbn::BoardTarget& board,
                                            CompileProfileKind profile, const fs::path& build_folder,
                                            const CoreCacheIdentity& expected, const CoreCacheIdentity* recorded) {
    const fs::path snapshot = ZARN_TRY(prebuilt_snapshot_dir(sysroot, build_cache::fqbn_cache_key_of(board),
                                                             build_services::profile_folder_name(profile)));
    if (!platform::fs::disk::exists(core_archive_path(build_folder))) {
        return false;
    }
    // A recorded identity passes what a read of the build's identity checks: without a managed CLI, or for
    // another Core, it would replace a trusted snapshot with one no read accepts.
    const std::optional<CoreCacheIdentity> built =
        recorded != nullptr ? std::optional(*recorded) : read_core_cache_identity(build_folder, expected);
    if (!built || !identity_is_trusted(*built, expected)) {
        return false;
    }
    // Most builds find their Core published already: the snapshot's size is counted only when it changes.
    if (const auto published = read_core_cache_identity(snapshot, expected);
        published && published->core_archive_sha256 == built->core_archive_sha256 &&
        !platform::fs::disk::exists(snapshot / "libraries")) {
        // Reached only when the digest matches and the snapshot has no libraries folder. A
        // leftover one sends the call the long way round, which removes it.
        platform::fs::mark_used(snapshot);
        return true;
    }
    // Taken before the first change to the snapshot, because count_snapshot needs the old size. A
    // failure does not stop the publishing; it travels on to the count.
    const Result<std::uint64_t> bytes_before = platform::fs::kept_entry_bytes(snapshot);
    ZARN_TRY(create_folder(snapshot));
    ZARN_TRY(remove_if_present(snapshot / "libraries"));
    const fs::path built_core = build_folder / "core";
    if (!directory_trees_identical(built_core, snapshot / "core")) {
        // The old record goes before the Core it describes, so an interruption during the
        // replacement leaves files without a record, which reads refuse.
        ZARN_TRY(remove_if_present(core_cache_identity_path(snapshot)));
        ZARN_TRY(replace_tree_with_copy(built_core, snapshot / "core"));
        // Success of the replacement does not prove that anything was copied: it also succeeds,
        // doing nothing, when the source is no folder.
        if (!directory_trees_identical(built_core, snapshot / "core")) {
            remove_ignoring_errors(snapshot / "core");
            return fail("prebuilt Core snapshot verification failed after copy");
        }
    }
    // The snapshot vouches only for the bytes the build's identity named: an archive that moved since it
    // was measured leaves no snapshot.
    const std::optional<CoreCacheIdentity> copied = measure_core_cache_identity(snapshot, expected);
    // Equal trees show only that the two folders agree with each other. If the build was recorded
    // with digest A and its archive then became B, both trees hold B, and just this comparison
    // with A notices.
    if (!copied || copied->core_archive_sha256 != built->core_archive_sha256) {
        remove_ignoring_errors(snapshot / "core");
        return fail("prebuilt Core snapshot verification failed after copy");
    }
    ZARN_TRY(record_core_cache_identity(snapshot, *copied));
    platform::fs::mark_used(snapshot);
    count_snapshot(snapshot, bytes_before);
    return true;
}

Result<bool> inject_prebuilt_core(const sysroot::Sysroot& sysroot, const fqbn::BoardTarget& board,
                                  CompileProfileKind profile, const fs::path& build_folder,
                                  const CoreCacheIdentity& expected) {
    for (const fs::path& candidate : prebuilt_snapshot_candidates(
             sysroot, build_cache::fqbn_cache_key_of(board), build_services::profile_folder_name(profile))) {
        if (!read_core_cache_identity(candidate, expected) ||
            !platform::fs::disk::is_plain_file(core_archive_path(candidate))) {
            continue;
        }
        // A Core already in the build folder is never overwritten.
        if (platform::fs::disk::exists(core_archive_path(build_folder))) {
            // Nothing was changed in the build folder, so the remaining candidates end here as
            // well and the result is false.
            continue;
        }
        // A record left here belongs to an archive that is gone. It must not stand beside the new
        // Core while that is being copied and checked.
        ZARN_TRY(remove_if_present(core_cache_identity_path(build_folder)));
        ZARN_TRY(copy_cache_tree(candidate / "core", build_folder / "core"));
        // The copy keeps files that only the target has, so an old object left in
        // build_folder/core makes the trees differ. The call then fails, but the folder is
        // removed, and once that has worked a later call no longer meets the leftover.
        if (!platform::fs::disk::is_plain_file(core_archive_path(build_folder)) ||
            !directory_trees_identical(candidate / "core", build_folder / "core")) {
            remove_ignoring_errors(build_folder / "core");
            return fail("injected Core snapshot verification failed after copy");
        }
        // Hashes the archive at its new place instead of reusing the candidate's record, so the
        // digest stands for the bytes now in the build folder.
        ZARN_TRY(write_core_cache_identity(build_folder, expected));
        platform::fs::mark_used(candidate);
        return true;
    }
    return false;
}

Result<bool> publish_prebuilt_core_snapshot_for_profile(const sysroot::Sysroot& sysroot,
                                                        const fqbn::BoardTarget& board,
                                                        CompileProfileKind profile,
                                                        const fs::path& build_folder) {
    return publish_prebuilt_core_snapshot(sysroot, board, profile, build_folder,
                                          expected_core_cache_identity(sysroot.root, board, profile));
}

Result<bool> inject_prebuilt_core_for_profile(const sysroot::Sysroot& sysroot, const fqbn::BoardTarget& board,
                                              CompileProfileKind profile, const fs::path& build_folder) {
    return inject_prebuilt_core(sysroot, board, profile, build_folder,
                                expected_core_cache_identity(sysroot.root, board, profile));
}

// Answers with the name of the sibling folder that was used, or with nothing when the target
// already has a Core or no sibling fits.
Result<std::optional<std::string>> seed_profile_cache_from_sibling(const fs::path& cache_root,
                                                                   std::string_view cache_key,
                                                                   const fs::path& target_build_folder,
                                                                   const CoreCacheIdentity& expected) {
    if (platform::fs::disk::exists(core_archive_path(target_build_folder))) {
        return std::nullopt;
    }
    for (const std::string_view sibling : k_seed_sibling_folders) {
        // Should this be the target folder itself, it is passed over: the check above found no
        // archive there, so no identity in it can be accepted.
        const fs::path source = cache_root / "build" / build_cache::build_folder_name(cache_key, sibling);
        if (!platform::fs::disk::exists(source)) {
            continue;
        }
        // An unsuitable sibling only moves the search on, whereas a failed copy or comparison ends
        // it with that error and the next sibling is not tried.
        if (!ZARN_TRY(seed_core_from_profile_dir(source, target_build_folder / "core", expected))) {
            continue;
        }
        if (platform::fs::disk::exists(source / "libraries")) {
            ZARN_TRY(copy_cache_tree(source / "libraries", target_build_folder / "libraries"));
        }
        // Comes after the libraries, so a failure while copying them returns before a record is
        // written. The record covers the Core archive alone.
        ZARN_TRY(write_core_cache_identity(target_build_folder, expected));
        return std::string(sibling);
    }
    return std::nullopt;
}

// Copies the Core and nothing else. Recording an identity for the target is left to the caller,
// since only the core folder is named here, not the build folder around it.
Result<bool> seed_core_from_profile_dir(const fs::path& source, const fs::path& target_core,
                                        const CoreCacheIdentity& expected) {
    // A trusted identity implies source/core/core.a, so a Core kept flat beside it never qualifies.
    if (!read_core_cache_identity(source, expected)) {
        return false;
    }
    ZARN_TRY(copy_cache_tree(source / "core", target_core));
    if (!directory_trees_identical(source / "core", target_core)) {
        remove_ignoring_errors(target_core);
        return fail("profile Core seed verification failed after copy");
    }
    return true;
}

// For the same key and profile this uses the same snapshot folder as publishing. The build goes
// below build and a published Core below core, so neither replaces the other.
Result<bool> save_prebuilt_build_snapshot(const sysroot::Sysroot& sysroot, std::string_view key,
                                          std::string_view profile_folder, const fs::path& build_folder,
                                          std::string_view snapshot_meta, std::string_view sketch_text) {
    const fs::path snapshot = ZARN_TRY(prebuilt_snapshot_dir(sysroot, key, profile_folder));
    if (!platform::fs::disk::exists(build_folder)) {
        return false;
    }
    const Result<std::uint64_t> bytes_before = platform::fs::kept_entry_bytes(snapshot);
    ZARN_TRY(create_folder(snapshot));
    // Replaced instead of copied over, so files from an earlier build that this one no longer has
    // do not stay behind.
    ZARN_TRY(replace_tree_with_copy(build_folder, snapshot / "build"));
    ZARN_TRY(platform::fs::write_file_atomically(snapshot / "snapshot_meta.json", snapshot_meta));
    ZARN_TRY(platform::fs::write_file_atomically(snapshot / "snapshot_backup.ino", sketch_text));
    platform::fs::mark_used(snapshot);
    // Counted after the two text files are written, so their bytes are part of the gain.
    count_snapshot(snapshot, bytes_before);
    return true;
}

}  // namespace zarn::engine::pipeline::core_cache

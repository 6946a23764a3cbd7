/*
 * Removes a board's build-cache entries and adds up what went. Invalidation first lists every path
 * the board could own, from its key aliases and the profile folder names, without looking at the
 * disk; remove_cache_paths then sorts the list, skips what is absent, and measures and removes the
 * rest one by one. Totals pass through a saturating sum. A separate check decides whether an
 * earlier build carries the evidence that a board-qualification run needs.
 */
#include "engine/pipeline/build_cache/cache_invalidation.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/cli_output_analyser.hpp"
#include "engine/build_services/content_identity.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::pipeline::build_cache {

namespace fs = std::filesystem;

namespace {

// The builtin reports the overflow, and the wrapped sum is then replaced by the largest value: the
// maximum less 5, plus 10, gives the maximum.
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// The colon belongs to the prefix, so a label of just "board-qualification" does not match.
constexpr std::string_view k_qualification_prefix = "board-qualification:";

// The metadata files of one key and profile folder.
void add_metadata_candidates(std::vector<fs::path>& candidates, const fs::path& metadata,
                             std::string_view key, std::string_view profile) {
    // Each pattern takes the key and then the profile: key k and profile rel give meta_k_rel.json.
    // As the patterns are run-time values, fmt checks them only when they are used. A metadata
    // file whose name is not listed here survives an invalidation.
    for (const std::string_view pattern :
         {"meta_{}_{}.json", "backup_{}_{}.ino", "warmup_meta_{}_{}.json", "warmup_success_{}_{}",
          "relink_props_{}_{}.json", "release_core_seed_certificate_{}_{}.json"}) {
        candidates.push_back(metadata / fmt::format(fmt::runtime(pattern), key, profile));
    }
}

}  // namespace

void InvalidationResult::add_removed(std::uint64_t bytes) {
    // One removed path counts as one entry, however many files lay below it.
    removed_entries = saturating_sum(removed_entries, 1);
    removed_bytes = saturating_sum(removed_bytes, bytes);
}

void InvalidationResult::add(const InvalidationResult& other) {
    removed_entries = saturating_sum(removed_entries, other.removed_entries);
    removed_bytes = saturating_sum(removed_bytes, other.removed_bytes);
}

std::uint64_t cache_path_size(const fs::path& path) {
    return build_services::walk_directory_recursive(path, [] { return false; }).bytes;
}

Result<bool> remove_cache_path(const fs::path& path) {
    const auto status = platform::fs::stat_no_follow(path);
    if (!status) {
        return false;
    }
    std::error_code error;
    // The status is that of the path itself, so a link to a folder takes the other branch.
    // remove_all likewise deletes links it meets inside the folder without entering them.
    if (S_ISDIR(status->st_mode)) {
        fs::remove_all(path, error);
    } else {
        fs::remove(path, error);
    }
    if (error) {
        return fail("Failed to remove cache path {}: {}", path_text::to_forward_slash_path(path),
                    error.message());
    }
    return true;
}

Result<void> remove_cache_paths(std::vector<fs::path> paths, InvalidationResult& totals) {
    // Sorting brings duplicates together for unique and puts a folder before the paths below it. A
    // listed path inside a folder already removed is then absent and not counted twice.
    std::ranges::sort(paths);
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    for (const fs::path& path : paths) {
        if (!platform::fs::disk::exists(path)) {
            continue;
        }
        // Measured first, as nothing is left to measure after the removal.
        const std::uint64_t bytes = cache_path_size(path);
        if (ZARN_TRY(remove_cache_path(path))) {
            totals.add_removed(bytes);
        }
    }
    return {};
}

Result<InvalidationResult> invalidate_board_build_caches(const fs::path& cache_root,
                                                         const sysroot::Sysroot& sysroot,
                                                         const fqbn::BoardTarget& board,
                                                         PrebuiltSnapshots snapshots) {
    const fs::path metadata = cache_root / k_metadata_folder_name;
    const std::vector<fs::path> repositories = sysroot::prebuilt_core_roots(sysroot);
    std::vector<fs::path> candidates;
    // With two keys and eight profile names, the list holds 2 * (8 * (2 + 6) + 1) = 130 paths
    // before snapshots; each repository adds 16 more.
    for (const std::string& key : cache_key_aliases(board)) {
        for (const std::string_view profile : k_cache_profile_folders) {
            const std::string folder = build_folder_name(key, profile);
            candidates.push_back(cache_root / k_build_folder_name / folder);
            candidates.push_back(cache_root / folder);
            if (snapshots == PrebuiltSnapshots::remove) {
                for (const fs::path& repository : repositories) {
                    candidates.push_back(repository / folder);
                }
            }
            add_metadata_candidates(candidates, metadata, key, profile);
        }
        // Added once per key, since this path has no profile in it.
        candidates.push_back(cache_root / "dep_obj_cache" / key);
    }
    InvalidationResult result;
    // The totals reach the caller only on success; on an error the entries removed so far are gone
    // and only the error is returned.
    ZARN_TRY(remove_cache_paths(std::move(candidates), result));
    return result;
}

bool qualification_reuse_evidence_present(const std::optional<std::string_view>& qualification_label,
                                          const std::vector<std::string>& summary_lines,
                                          bool warning_count_recorded) {
    if (!qualification_label) {
        return true;
    }
    // White space around the label is ignored, so "  board-qualification:uno  " still counts as a
    // qualification run.
    const std::string_view label = text::trim_white_space(*qualification_label);
    if (!label.starts_with(k_qualification_prefix)) {
        return true;
    }
    if (!warning_count_recorded) {
        return false;
    }
    // An empty list of lines gives false, so a build without recorded output is not reused for
    // qualification.
    return std::ranges::any_of(summary_lines, build_services::is_size_summary_line);
}

}  // namespace zarn::engine::pipeline::build_cache

#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/sysroot/toolchain_root.hpp"

// Measuring and removing build-cache entries without ever following a link, and removing every
// entry of one board.
namespace zarn::engine::pipeline::build_cache {

// What a removal took away; both counts saturate instead of wrapping.
struct InvalidationResult {
    std::uint64_t removed_entries = 0;
    std::uint64_t removed_bytes = 0;

    void add_removed(std::uint64_t bytes);
    void add(const InvalidationResult& other);

    friend bool operator==(const InvalidationResult&, const InvalidationResult&) = default;
};

// Bytes below a path. A link counts 0 and is not entered; a folder that cannot be listed counts 0;
// an unreadable entry is skipped. Never fails.
std::uint64_t cache_path_size(const std::filesystem::path& path);

// Removes a real folder with its contents, anything else (a link to a folder included) as one entry;
// a link's target is never touched. False when the path's own metadata cannot be read.
Result<bool> remove_cache_path(const std::filesystem::path& path);

// Each path that exists (links followed, so a dangling link is passed over), in sorted order and once,
// is measured and removed, and counted into `totals`. The first removal error ends the walk; what was
// removed before stays removed and counted.
Result<void> remove_cache_paths(std::vector<std::filesystem::path> paths, InvalidationResult& totals);

enum class PrebuiltSnapshots { remove, preserve };

// Removes every entry of the board below the build cache root (build folders of all eight profile
// folder names, old-location build folders, metadata files, the dependency object cache) and, unless
// preserved, its snapshot folders in the toolchain root's prebuilt Core repositories.
Result<InvalidationResult> invalidate_board_build_caches(const std::filesystem::path& cache_root,
                                                         const sysroot::Sysroot& sysroot,
                                                         const fqbn::BoardTarget& board,
                                                         PrebuiltSnapshots snapshots);

// Whether a previous build may serve exact-match reuse: always outside a board-qualification run;
// for one ("board-qualification:" label) only when the build recorded a warning count and printed at
// least one size-summary line.
bool qualification_reuse_evidence_present(const std::optional<std::string_view>& qualification_label,
                                          const std::vector<std::string>& summary_lines,
                                          bool warning_count_recorded);

}  // namespace zarn::engine::pipeline::build_cache

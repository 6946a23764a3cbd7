/*
 * Composes the names and paths of the build cache from a board, a profile and a generation. Keys
 * come first, folder names are built from key and profile, and paths put those names below the
 * cache root, so a change to a key or a name moves every path made from it. Nothing here touches
 * the disk.
 */
#include "engine/pipeline/build_cache/cache_layout.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "engine/fqbn/cache_key.hpp"
#include "engine/fqbn/target_forms.hpp"
#include "engine/pipeline/orchestrator_utilities/orchestrator_utilities.hpp"

namespace zarn::engine::pipeline::build_cache {

namespace fs = std::filesystem;

fs::path build_cache_root(const fs::path& temp_root) {
    return temp_root / k_build_cache_folder_name;
}

std::string fqbn_cache_key_of(const fqbn::BoardTarget& board) {
    return fqbn::target_cache_key(board);
}

// The readable part is cut and sanitised, so different boards could share it; the digest of the
// whole canonical text keeps their keys apart.
std::string legacy_fqbn_cache_key(const fqbn::BoardTarget& board) {
    const std::string canonical = fqbn::canonical_text(board);
    return fqbn::fqbn_token_sanitize(canonical, 64) + "_" + hash::sha256_hex(canonical);
}

std::vector<std::string> cache_key_aliases(const fqbn::BoardTarget& board) {
    std::vector<std::string> keys{fqbn_cache_key_of(board), legacy_fqbn_cache_key(board)};
    // Sorted by text, so the current key is not always first. When both forms agree a single key
    // is left, and callers must not count on two.
    std::ranges::sort(keys);
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

std::string build_folder_name(std::string_view key, std::string_view profile_folder) {
    // Key k with profile folder rel gives sketch_k_rel.
    return fmt::format("sketch_{}_{}", key, profile_folder);
}

fs::path build_folder_path(const fs::path& root, const fqbn::BoardTarget& board, CompileProfileKind profile) {
    return root / k_build_folder_name /
           build_folder_name(fqbn_cache_key_of(board), build_services::profile_folder_name(profile));
}

// Generation 0 gives build/q0 below the root. Folders in it sit one level deeper than those of
// build_folder_path, so paths for one never name the other.
fs::path generation_build_root(const fs::path& root, std::uint64_t generation) {
    return root / k_build_folder_name / fmt::format("q{}", generation);
}

fs::path generation_build_folder_path(const fs::path& root, const fqbn::BoardTarget& board,
                                      CompileProfileKind profile, std::uint64_t generation) {
    return generation_build_root(root, generation) /
           build_folder_name(fqbn_cache_key_of(board), build_services::profile_folder_name(profile));
}

fs::path force_rebuild_marker_path(const fs::path& cache_root, const fqbn::BoardTarget& board) {
    const std::string key = fqbn_cache_key_of(board);
    // Passes the one key as a span of length 1 over the local string, and takes the single path
    // made for it.
    return force_rebuild_marker_paths(cache_root, std::span(&key, 1)).front();
}

std::vector<fs::path> board_force_rebuild_marker_paths(const fs::path& cache_root,
                                                       const fqbn::BoardTarget& board) {
    // Covers the legacy key too, so a marker left under either key is among the paths.
    return force_rebuild_marker_paths(cache_root, cache_key_aliases(board));
}

}  // namespace zarn::engine::pipeline::build_cache

#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "app/accel/compile_lock/compile_accel_state.hpp"
#include "base/runtime/thread_pool.hpp"

// The build cache budget: the build cache and the library shim root together stay under the
// configured size. Whole entries go, least recently used first; the entries of the build that just
// succeeded never do.
namespace zarn::app::accel {

inline constexpr std::string_view k_cache_access_marker_name = ".zarn-cache-access-v1";
inline constexpr std::chrono::seconds k_cache_budget_interval{600};
inline constexpr std::chrono::seconds k_cache_budget_delay{2};
inline constexpr std::uint64_t k_low_free_space_bytes = std::uint64_t{1} << 31;

// "ZARN_Builds", then "ZARN_LibShim", below the private temporary folder.
std::vector<std::filesystem::path> cache_budget_roots(const std::filesystem::path& temp_root);

// The limit in bytes; a limit beyond what 64 bits hold saturates.
std::uint64_t cache_limit_bytes(std::uint64_t limit_mb);

// Sets the entry's access marker to now, creating it when missing; whether it now carries the time.
bool touch_cache_access_marker(const std::filesystem::path& entry);

// The canonical cache entry that holds `path` (a plain folder), or none.
std::optional<std::filesystem::path> cache_candidate_of_path(const std::filesystem::path& path,
                                                             const std::vector<std::filesystem::path>& roots);

struct CacheCandidate {
    std::filesystem::path path;
    bool refreshed = false;  // its access marker was set to now
};

// The entries a build folder belongs to (its entry, and the twin of a "sketch_" entry in the other
// folder of the build cache), each with its marker refreshed.
std::vector<CacheCandidate> cache_candidates_for_build_path(const std::filesystem::path& build,
                                                            const std::vector<std::filesystem::path>& roots);

// One sweep: while the entries of `roots` together exceed `limit_bytes` (0: no limit), removes the
// least recently used entry that is not protected. False when `stop` ended it early.
bool evict_caches_over_budget(std::uint64_t limit_bytes, const std::vector<std::filesystem::path>& roots,
                              const std::vector<std::filesystem::path>& protected_paths,
                              const std::function<bool()>& stop);

// What a successful build hands over to the budget.
struct CacheBudgetRequest {
    std::uint64_t cache_limit_mb = 0;
    std::filesystem::path build_dir;
    std::filesystem::path temp_root;
    // The build's entries as `cache_candidates_for_build_path` refreshed them before the build answered:
    // once it answered, the next build may clear the folder, and a marker written then would stop that.
    // None: refreshed here.
    std::optional<std::vector<CacheCandidate>> candidates;
    // Gives back every guard the build holds (foreground and board); called once, before any sweep,
    // since a sweep never runs while a build is counted.
    std::function<void()> release_guard;
    // Below this many free bytes on the temporary folder's volume the sweep runs at once.
    std::uint64_t low_free_space_bytes = k_low_free_space_bytes;
};

// Runs one sweep and ends the maintenance however it ends: a sweep that stopped early, could not
// start or threw (logged) lets the next build schedule again at once.
void finish_cache_sweep(CompileAccelState& state, const std::function<bool()>& sweep) noexcept;

// Protects the build's entries and, at most once every 600 s, sweeps: 2 s later on `pool`, or at once
// when the temporary folder's volume has less than 2 GiB free. A sweep runs only while no build runs
// and stops as soon as one starts. Problems are logged.
void enforce_cache_budget(const SharedCompileAccelState& state, runtime::ThreadPool& pool,
                          CacheBudgetRequest request);

}  // namespace zarn::app::accel

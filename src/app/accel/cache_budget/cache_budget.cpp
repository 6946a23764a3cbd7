/*
 * Keeps the cached builds and library shims below a size limit by deleting whole folders. After a
 * successful build, enforce_cache_budget decides under the state's lock whether a sweep is due,
 * records the build's entries as pending paths, gives back the build's guards and then sweeps on
 * its own thread or on the pool. The sweep takes the maintenance guards, collects the pending
 * paths as protected, measures the entries and removes them by age until the total fits. `running`
 * is set before the lock is dropped and cleared by finish_cache_sweep, so a second sweep is not
 * scheduled meanwhile.
 */
#include "app/accel/cache_budget/cache_budget.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/accel/cache_maintenance/cache_maintenance.hpp"
#include "base/log/app_logger.hpp"
#include "engine/build_services/content_identity.hpp"
#include "engine/libraries/shims.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::accel {
namespace {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;
using Clock = std::chrono::steady_clock;

using engine::pipeline::build_cache::k_build_cache_folder_name;
using engine::pipeline::build_cache::k_build_folder_name;
using engine::pipeline::build_cache::k_metadata_folder_name;
// Written only when a marker is created. The sweep reads the marker's modification time, not this
// text.
constexpr std::string_view k_marker_content = "zarn-cache-access-v1\n";
constexpr std::uint64_t k_low_space_budget_mb = 512;

// `path` is the entry as listed and is what gets deleted; `canonical_path` exists to be compared
// with the protected entries, which are canonical too.
struct CacheEntryAccount {
    fs::path path;
    fs::path canonical_path;
    // Milliseconds since the epoch, never negative: the later of the folder's own modification
    // time and its marker's.
    std::int64_t last_access_ms = 0;
    std::uint64_t size_bytes = 0;
};

void log_warn(std::string message) {
    log::write(log::Level::warn, k_compile_accel_log_target, std::move(message));
}

// The path itself is tested before it is resolved: fs::canonical follows links, so afterwards a
// link to a folder would look like the folder. Links in parent components are still resolved,
// which lets results be compared however the path was spelled.
std::optional<fs::path> canonical_plain_directory(const fs::path& path) {
    std::error_code error;
    if (!disk::is_folder(path, disk::Links::own)) {
        return std::nullopt;
    }
    fs::path canonical = fs::canonical(path, error);
    return error ? std::nullopt : std::optional(std::move(canonical));
}

// Compares whole components, not characters: "/t/build2" is not below "/t/build", though the text
// starts the same. A path equal to the folder counts as well.
bool is_at_or_below(const fs::path& path, const fs::path& folder) {
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

bool is_ordinary_name(const fs::path& name) {
    return !name.empty() && name != "." && name != "..";
}

// For example 5 s and 250000000 ns give 5250. Times before 1970 become 0.
std::int64_t modified_ms(const struct stat& status) {
    const std::int64_t ms =
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
    return std::max<std::int64_t>(ms, 0);
}

// The entry's size and last use; none when it is to be skipped. Sets `stopped` when `stop` asked.
std::optional<CacheEntryAccount> account_entry(const fs::path& entry, const std::function<bool()>& stop,
                                               bool& stopped) {
    if (stop()) {
        stopped = true;
        return std::nullopt;
    }
    struct stat status {};
    std::error_code error;
    // Only folders are cached builds, and a link is never followed: files beside them (a board's
    // force-rebuild marker) are the cache's own bookkeeping, whatever their age.
    if (entry.filename() == k_metadata_folder_name || disk::look(entry.c_str(), status) != 0 ||
        !S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
    fs::path canonical = fs::canonical(entry, error);
    if (error) {
        return std::nullopt;
    }
    // The folder's own time is the starting value, so an entry that has no marker still has an
    // age.
    CacheEntryAccount account{entry, std::move(canonical), modified_ms(status), 0};
    const engine::build_services::WalkTotal total =
        engine::build_services::walk_directory_recursive(entry, stop);
    // An incomplete walk ends the whole listing. Skipping just this entry would leave its bytes
    // out of the total that the eviction relies on.
    if (!total.complete) {
        stopped = true;
        return std::nullopt;
    }
    account.size_bytes = total.bytes;
    struct stat marker {};
    // Taking the later time means a marker can make an entry look younger but never older. Links
    // and folders under the marker's name are ignored.
    if (disk::look((entry / k_cache_access_marker_name).c_str(), marker) == 0 && !S_ISDIR(marker.st_mode) &&
        !S_ISLNK(marker.st_mode) && marker.st_mtim.tv_sec >= 0) {
        account.last_access_ms = std::max(account.last_access_ms, modified_ms(marker));
    }
    return account;
}

// Every entry of the roots in listing order; false when `stop` ended the listing.
bool account_roots(const std::vector<fs::path>& roots, const std::function<bool()>& stop,
                   std::vector<CacheEntryAccount>& accounts) {
    bool stopped = false;
    // No account can mean "skip this entry" or "stop everything"; `stopped` tells the two apart,
    // so a skipped entry does not end the listing.
    const auto account = [&](const fs::path& entry) {
        if (auto found = account_entry(entry, stop, stopped)) {
            accounts.push_back(std::move(*found));
        }
        return !stopped;
    };
    for (const fs::path& root : roots) {
        if (!disk::is_folder(root, disk::Links::own)) {
            continue;
        }
        // A folder that cannot be listed counts as empty, so the sweep goes on with the others.
        for (const platform::fs::FolderEntry& item : platform::fs::folder_entries(root).value_or(std::vector<platform::fs::FolderEntry>{})) {
            if (stop()) {
                return false;
            }
            // The build folder inside the build cache is a container: its children are the
            // entries. Counted as one entry, it would be evicted with every build in it.
            if (root.filename() != k_build_cache_folder_name || item.path.filename() != k_build_folder_name) {
                if (!account(item.path)) {
                    return false;
                }
                continue;
            }
            if (!disk::is_folder(item.path, disk::Links::own)) {
                continue;
            }
            for (const platform::fs::FolderEntry& build : platform::fs::folder_entries(item.path).value_or(std::vector<platform::fs::FolderEntry>{})) {
                if (!account(build.path)) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Removes one account's entry; the bytes it freed (its size also when it was already gone).
std::uint64_t remove_entry(const CacheEntryAccount& account) {
    struct stat status {};
    // An entry that vanished after it was measured is credited with its size. Otherwise the total
    // would stay too high and the sweep would remove another entry to make up for bytes that are
    // already free.
    if (disk::look(account.path.c_str(), status) != 0) {
        return disk::look_following(account.path.c_str(), status) != 0 ? account.size_bytes : 0;
    }
    // A link that took the entry's place since the listing is left alone.
    if (S_ISLNK(status.st_mode)) {
        return 0;
    }
    std::error_code error;
    if (S_ISDIR(status.st_mode)) {
        fs::remove_all(account.path, error);
    } else {
        fs::remove(account.path, error);
    }
    // A failed removal counts as nothing freed, even if part of the folder is gone, so the
    // caller's total does not drop.
    return error ? 0 : account.size_bytes;
}

// Uses the blocks open to unprivileged users and widens them before multiplying. With 4096-byte
// blocks, 500000 available are 2048000000 bytes, below a threshold of 2147483648, so space is low.
// If the volume cannot be queried, it does not count as low.
bool is_low_on_space(const fs::path& temp_root, std::uint64_t threshold) {
    struct statvfs volume {};
    return ::statvfs(temp_root.c_str(), &volume) == 0 &&
           static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize < threshold;
}

// The sweep has ended (or will not run): `reset` lets the next successful build schedule at once.
void finish_cache_maintenance(CompileAccelState& state, bool reset) {
    auto budget = state.cache_budget.lock();
    budget->running = false;
    if (reset) {
        budget->last_run.reset();
    }
}

// Copies and clears under one lock, so a path recorded later waits for the next sweep. Paths taken
// here protect one sweep only, even if that sweep stops early.
std::vector<fs::path> take_pending_cache_budget_paths(CompileAccelState& state) {
    auto budget = state.cache_budget.lock();
    std::vector<fs::path> paths(budget->pending_paths.begin(), budget->pending_paths.end());
    budget->pending_paths.clear();
    return paths;
}

// One sweep while nothing builds, holding the build cache alone; false when it stopped early or could
// not start.
bool run_guarded_sweep(CompileAccelState& state, const std::vector<fs::path>& roots, std::uint64_t limit_mb) {
    const auto active = [&state] { return engine::processes::is_build_activity_active(state.activity); };
    // Asked first to avoid taking the guards for nothing, and again once they are held, because a
    // build may have started in between.
    if (active()) {
        return false;
    }
    std::optional<CacheMaintenanceGuards> guards = try_acquire_cache_maintenance_guards(state);
    if (!guards || active()) {
        return false;
    }
    // The pending paths are taken only at this point, so the early returns above leave them in
    // place for the next sweep. `active` becomes the stop test, which ends the sweep between
    // entries when a build starts.
    return evict_caches_over_budget(cache_limit_bytes(limit_mb), roots,
                                    take_pending_cache_budget_paths(state), active);
}

}  // namespace

std::vector<fs::path> cache_budget_roots(const fs::path& temp_root) {
    return {engine::pipeline::build_cache::build_cache_root(temp_root),
            engine::libraries::library_shim_root_below(temp_root)};
}

std::uint64_t cache_limit_bytes(std::uint64_t limit_mb) {
    // The largest count whose shift by 20 bits still fits: 2^44 would shift to 0, which
    // evict_caches_over_budget reads as no limit. An input of 1 gives 1048576, and 0 stays 0.
    constexpr std::uint64_t k_largest_mb = (std::uint64_t{1} << 44) - 1;
    return limit_mb > k_largest_mb ? UINT64_MAX : limit_mb << 20;
}

bool touch_cache_access_marker(const fs::path& entry) {
    const fs::path marker = entry / k_cache_access_marker_name;
    struct stat status {};
    if (disk::look(marker.c_str(), status) == 0) {
        if (!S_ISREG(status.st_mode)) {
            return false;
        }
        // O_NOFOLLOW makes the open fail if a link replaced the marker after the check above.
        const platform::fs::Fd file(::open(marker.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
        // The first element is the access time, left as it is; the second is the modification
        // time, which the sweep reads.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
        return file.valid() && ::futimens(file.get(), times) == 0;
    }
    // Reads the errno left by the failed look, so no other call may come between them. Only a
    // missing marker is created; any other failure is reported.
    if (errno != ENOENT) {
        return false;
    }
    // O_EXCL makes this fail, and the refresh count as failed, if something appeared under that
    // name since the look.
    const platform::fs::Fd file(
        ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    return file.valid() && platform::fs::write_all(file, k_marker_content).has_value();
}

std::optional<fs::path> cache_candidate_of_path(const fs::path& path, const std::vector<fs::path>& roots) {
    const std::optional<fs::path> canonical = canonical_plain_directory(path);
    if (!canonical) {
        return std::nullopt;
    }
    for (const fs::path& root : roots) {
        const std::optional<fs::path> root_path = canonical_plain_directory(root);
        // The path must lie strictly below the root; the root itself is not an entry.
        if (!root_path || !is_at_or_below(*canonical, *root_path) || *canonical == *root_path) {
            continue;
        }
        const fs::path relative = canonical->lexically_relative(*root_path);
        auto component = relative.begin();
        const fs::path first = *component;
        if (!is_ordinary_name(first)) {
            continue;
        }
        // Metadata belongs to no entry, so the search ends here without trying the remaining
        // roots.
        if (first == k_metadata_folder_name) {
            return std::nullopt;
        }
        fs::path candidate = *root_path / first;
        // The entry is normally the first component below the root, but the second inside the
        // build folder: "build/sketch_a/sub" gives "build/sketch_a", while "build" alone gives
        // none.
        if (root.filename() == k_build_cache_folder_name && first == k_build_folder_name) {
            if (++component == relative.end() || !is_ordinary_name(*component)) {
                continue;
            }
            candidate /= *component;
        }
        // The entry must itself be a plain folder and still hold the path once resolved.
        const std::optional<fs::path> entry = canonical_plain_directory(candidate);
        if (entry && is_at_or_below(*canonical, *entry)) {
            return entry;
        }
    }
    return std::nullopt;
}

std::vector<CacheCandidate> cache_candidates_for_build_path(const fs::path& build,
                                                            const std::vector<fs::path>& roots) {
    const std::optional<fs::path> primary = cache_candidate_of_path(build, roots);
    if (!primary) {
        return {};
    }
    std::vector<fs::path> entries{*primary};
    const std::string name = primary->filename().string();
    const auto builds_root = std::find_if(roots.begin(), roots.end(), [](const fs::path& root) {
        return root.filename() == k_build_cache_folder_name;
    });
    if (name.size() > 6 && name.starts_with("sketch_") && builds_root != roots.end()) {
        const std::optional<fs::path> root = canonical_plain_directory(*builds_root);
        const std::optional<fs::path> build_folder =
            root ? canonical_plain_directory(*root / k_build_folder_name) : std::nullopt;
        // The two places for a build are the cache root and its build folder, so the twin's parent
        // is whichever one the primary is not in: "build/sketch_a" pairs with "sketch_a" directly
        // below the root.
        std::optional<fs::path> twin_parent;
        if (root && primary->parent_path() == *root) {
            twin_parent = build_folder;
        } else if (build_folder && primary->parent_path() == *build_folder) {
            twin_parent = root;
        }
        if (twin_parent) {
            const std::optional<fs::path> twin = canonical_plain_directory(*twin_parent / name);
            // After resolving, the twin must still be a direct child of the expected parent under
            // the same name, and a different folder from the primary.
            if (twin && twin->parent_path() == *twin_parent && twin->filename() == name &&
                *twin != *primary) {
                entries.push_back(*twin);
            }
        }
    }
    std::vector<CacheCandidate> candidates;
    for (fs::path& entry : entries) {
        // Done before the next line moves `entry` away. A failed refresh does not drop the
        // candidate, so the caller can still protect it.
        const bool refreshed = touch_cache_access_marker(entry);
        candidates.push_back({std::move(entry), refreshed});
    }
    return candidates;
}

bool evict_caches_over_budget(std::uint64_t limit_bytes, const std::vector<fs::path>& roots,
                              const std::vector<fs::path>& protected_paths,
                              const std::function<bool()>& stop) {
    // A protected path may lie deep inside an entry, so each is first mapped to the entry that
    // holds it. Paths that belong to no entry are dropped.
    std::set<fs::path> protected_entries;
    for (const fs::path& path : protected_paths) {
        if (auto entry = cache_candidate_of_path(path, roots)) {
            protected_entries.insert(std::move(*entry));
        }
    }
    std::vector<CacheEntryAccount> accounts;
    // Everything is measured before anything is removed, so a stop during the listing leaves the
    // cache untouched.
    if (!account_roots(roots, stop, accounts)) {
        return false;
    }
    std::uint64_t total = 0;
    for (const CacheEntryAccount& account : accounts) {
        // The sum saturates instead of wrapping to a small number that would seem to fit the
        // limit.
        total = total > UINT64_MAX - account.size_bytes ? UINT64_MAX : total + account.size_bytes;
    }
    if (limit_bytes == 0 || total <= limit_bytes) {
        return true;
    }
    // Oldest first, and at equal age the larger one. With 10 MB and 40 MB last used at 5000 ms and
    // another entry at 9000 ms, the 40 MB one goes first, then the 10 MB one. Full ties keep the
    // listing order.
    std::stable_sort(accounts.begin(), accounts.end(),
                     [](const CacheEntryAccount& a, const CacheEntryAccount& b) {
                         return a.last_access_ms != b.last_access_ms ? a.last_access_ms < b.last_access_ms
                                                                     : a.size_bytes > b.size_bytes;
                     });
    for (const CacheEntryAccount& account : accounts) {
        if (stop()) {
            return false;
        }
        if (total <= limit_bytes) {
            break;
        }
        // Protected entries count towards the total but are passed over, so a sweep can finish,
        // and return true, while still above the limit.
        if (!protected_entries.contains(account.canonical_path)) {
            // The clamp keeps the subtraction from going below 0, which a saturated total could
            // otherwise cause.
            total -= std::min(total, remove_entry(account));
        }
    }
    return true;
}

void finish_cache_sweep(CompileAccelState& state, const std::function<bool()>& sweep) noexcept {
    // Stays false when the sweep throws, so a throw clears `last_run` just as an early stop does.
    bool completed = false;
    try {
        completed = sweep();
    } catch (const std::exception& error) {
        log_warn(fmt::format("Cache budget sweep failed: {}", error.what()));
    } catch (...) {
        // Catches what does not derive from std::exception; leaving this noexcept function, it
        // would terminate the program.
        log_warn("Cache budget sweep failed");
    }
    finish_cache_maintenance(state, !completed);
}

void enforce_cache_budget(const SharedCompileAccelState& state, runtime::ThreadPool& pool,
                          CacheBudgetRequest request) {
    const std::vector<CacheCandidate> candidates =
        request.candidates ? std::move(*request.candidates)
                           : cache_candidates_for_build_path(request.build_dir, cache_budget_roots(request.temp_root));
    // Only a warning: a sweep can still be scheduled, just without entries of this build to
    // protect.
    if (candidates.empty()) {
        log_warn(fmt::format("Successful build path is outside the recognized Zarn cache candidates: {}",
                             request.build_dir.string()));
    }
    for (const CacheCandidate& candidate : candidates) {
        if (!candidate.refreshed) {
            log_warn(
                fmt::format("Could not refresh cache access marker for {}; protecting it for this sweep only",
                            candidate.path.string()));
        }
    }
    const bool low = is_low_on_space(request.temp_root, request.low_free_space_bytes);
    std::uint64_t limit = request.cache_limit_mb;
    // Low space caps the limit and also turns on a budget that was off: 2000 and 0 both become
    // 512, while 300 stays 300.
    if (low && (limit == 0 || limit > k_low_space_budget_mb)) {
        limit = k_low_space_budget_mb;
    }
    enum class Mode { none, background, synchronous } mode = Mode::none;
    {
        // The test and the setting of `running` share one lock, so two builds that finish together
        // cannot both schedule a sweep.
        auto budget = state->cache_budget.lock();
        const bool eligible = !budget->running && (request.cache_limit_mb != 0 || low);
        const bool due = !budget->last_run || Clock::now() - *budget->last_run >= k_cache_budget_interval;
        if (eligible && due) {
            budget->running = true;
            // Set when scheduling, so the interval counts from here and not from the end of the
            // sweep.
            budget->last_run = Clock::now();
            mode = low ? Mode::synchronous : Mode::background;
        }
        // Paths are recorded when this call schedules a sweep or when one is already running and
        // may not have collected its paths yet. In the other cases no sweep is waiting for them,
        // and the refreshed markers alone keep the entries young.
        if ((eligible && due) || (!eligible && budget->running)) {
            for (const CacheCandidate& candidate : candidates) {
                budget->pending_paths.insert(candidate.path);
            }
        }
    }
    // Comes after the paths are recorded, because a waiting sweep may proceed as soon as the
    // guards are gone, and outside the lock, so the callback does not run with it held.
    request.release_guard();
    const std::vector<fs::path> roots = cache_budget_roots(request.temp_root);
    if (mode == Mode::synchronous) {
        finish_cache_sweep(*state, [&] { return run_guarded_sweep(*state, roots, limit); });
    } else if (mode == Mode::background) {
        // Captures copies, since the task outlives this call; the shared pointer keeps the state
        // alive until the sweep has ended.
        pool.execute([state, roots, limit] {
            // Holds one pool thread for the delay. A build that starts meanwhile is noticed by the
            // first check in run_guarded_sweep.
            std::this_thread::sleep_for(k_cache_budget_delay);
            finish_cache_sweep(*state, [&] { return run_guarded_sweep(*state, roots, limit); });
        });
    }
}

}  // namespace zarn::app::accel

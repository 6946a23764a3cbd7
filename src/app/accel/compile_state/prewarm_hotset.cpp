/*
 * Keeps a JSON file of recent compile events, one board name per event, and answers from it which
 * boards were compiled lately. An event is recorded by taking the list from memory or from the
 * file, dropping old entries, adding the new one and writing the file whole. The list in memory
 * stands for the file only while the file's identity is the one seen with it, and both are used
 * under hotset_lock. The two queries load the events under that lock, work on their own copy after
 * it, and turn to the compile metrics log where the events do not suffice.
 */
#include "app/accel/compile_state/prewarm_hotset.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/accel/compile_state/compile_metrics.hpp"
#include "app/accel/compile_state/state_lock.hpp"
#include "base/json/codec.hpp"
#include "base/log/app_logger.hpp"
#include "base/uuid/uuid.hpp"
#include "engine/fqbn/fqbn.hpp"
#include "engine/fqbn/target_forms.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::accel {
namespace {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;
using engine::documents::HotsetEvent;

// A hotset written by us stays far below this; anything larger is not ours.
constexpr std::size_t k_hotset_read_limit = 16 * 1024 * 1024;

fs::path hotset_path(const fs::path& root) {
    return compile_state_dir(root) / engine::documents::k_prewarm_hotset_file_name;
}

// Rewrites the whole file from the given state. The directory is made first, which is no error
// when it exists, and the random UUID in the temporary name keeps two writers from sharing one
// temporary file.
Result<void> write_hotset_state(const fs::path& root, const HotsetState& hotset) {
    const fs::path state_dir = compile_state_dir(root);
    std::error_code error;
    fs::create_directories(state_dir, error);
    if (error) {
        return fail("create state dir {} failed: {}", state_dir.string(), error.message());
    }
    const fs::path target = hotset_path(root);
    auto uuid = uuid::random_uuid_v4();
    if (!uuid) {
        return fail("write hotset {} failed: {}", target.string(), uuid.error().message);
    }
    const std::string temp_name = fmt::format("{}{}", k_hotset_temp_prefix, uuid::to_hyphenated_text(*uuid));
    if (auto written = platform::fs::write_file_through_temp(target, temp_name,
                                                             json::serialize(hotset, json::Layout::pretty));
        !written) {
        return fail("write hotset {} failed: {}", target.string(), written.error().message);
    }
    return {};
}

// The events under the lock, the ranking after it.
HotsetState load_locked(CompileAccelState& state, const fs::path& root) {
    const std::lock_guard lock(state.hotset_lock);
    return load_hotset_state(root);
}

// A failed read counts as no records, so the callers go on with the hotset events alone. The read
// may itself rewrite a damaged or oversized log.
std::vector<CompileMetricRecord> metric_records(const fs::path& root) {
    auto snapshot = read_compile_metrics_snapshot(root);
    return snapshot ? std::move(snapshot->records) : std::vector<CompileMetricRecord>{};
}

// Running totals for one candidate board. All zeros means no event or record was found for it,
// which ranks it behind any board with a recent compile.
struct BoardStatistics {
    json::uint128 latest = 0;
    std::uint32_t recent = 0;
    json::uint128 total_ms = 0;
    std::uint32_t samples = 0;

    // Events without a compile time still count for latest and recent but not for the average:
    // times of 100 and 200 ms plus one event without a time give recent 3, if all are past the
    // cutoff, and average 150.
    void add(json::uint128 timestamp, json::uint128 cutoff, std::optional<json::uint128> compile_ms) {
        latest = std::max(latest, timestamp);
        if (timestamp >= cutoff && recent < std::numeric_limits<std::uint32_t>::max()) {
            ++recent;
        }
        if (compile_ms) {
            // The sum stops at the largest value instead of wrapping, since a wrapped total would
            // make a slow board look fast.
            const json::uint128 room = std::numeric_limits<json::uint128>::max() - total_ms;
            total_ms += std::min(room, *compile_ms);
            samples += samples < std::numeric_limits<std::uint32_t>::max() ? 1 : 0;
        }
    }
    json::uint128 average() const { return samples == 0 ? 0 : total_ms / samples; }
};

}  // namespace

json::uint128 unix_millis_now() {
    const auto since = disk::wall_now().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a
    // huge timestamp.
    return millis < 0 ? 0 : static_cast<json::uint128>(millis);
}

// Takes no lock itself; the callers here hold hotset_lock. A missing, oversized, undecodable or
// other-version file all give an empty list, so the next recorded event replaces such a file.
HotsetState load_hotset_state(const fs::path& root) {
    auto text = platform::fs::read_file_following_links_bounded(hotset_path(root), k_hotset_read_limit);
    if (text) {
        auto hotset = engine::documents::deserialize_hotset_state(*text);
        if (hotset && hotset->version == engine::documents::k_prewarm_hotset_version) {
            return std::move(*hotset);
        }
    }
    return HotsetState{.version = engine::documents::k_prewarm_hotset_version, .events = {}};
}

void record_hotset_event(CompileAccelState& state, const fs::path& root,
                         const engine::fqbn::BoardTarget& board, std::optional<json::uint128> compile_ms,
                         std::optional<bool> cache_hit, std::string source, json::uint128 now_ms) {
    // A board without a normalized text is dropped before the lock is taken. Stored names are thus
    // normalized, and lookups can compare them as plain strings.
    std::optional<std::string> normalized = engine::fqbn::normalized_text(board);
    if (!normalized) {
        return;
    }
    const std::lock_guard lock(state.hotset_lock);
    HotsetMemory& memory = state.hotset_memory;
    const fs::path path = hotset_path(root);
    // Taken before the file is read: if the file is replaced in between, the older identity no
    // longer matches and the next event reads it again.
    const std::optional<platform::fs::FileIdentity> seen = state_file_identity(path);
    // The first test matters when there is no file: two empty identities compare equal, yet
    // nothing is held.
    const bool held = memory.identity && seen == memory.identity;
    const std::size_t since_failure = held ? memory.events_since_failure : 0;
    HotsetState hotset = held ? std::move(memory.hotset) : load_hotset_state(root);
    // Forgotten until this event has written the file or left it as it was seen.
    memory = HotsetMemory{};
    // The subtraction is unsigned, so a time smaller than the maximum age gives cutoff 0, which
    // drops nothing.
    const json::uint128 cutoff = now_ms > k_hotset_max_age_ms ? now_ms - k_hotset_max_age_ms : 0;
    std::erase_if(hotset.events, [&](const HotsetEvent& event) { return event.ts_ms < cutoff; });
    // Events are appended in order, so the oldest go from the front. This runs before the new
    // event is added, so the list can hold k_hotset_events_kept plus one.
    if (hotset.events.size() > k_hotset_events_kept) {
        hotset.events.erase(hotset.events.begin(),
                            hotset.events.end() - static_cast<std::ptrdiff_t>(k_hotset_events_kept));
    }
    hotset.version = engine::documents::k_prewarm_hotset_version;
    hotset.events.push_back(HotsetEvent{.ts_ms = now_ms,
                                        .fqbn = std::move(*normalized),
                                        .compile_ms = compile_ms,
                                        .cache_hit = cache_hit,
                                        .source = std::move(source)});
    // After a failed write (a full disk) the events wait here and the write, which encodes them all, is
    // tried again with the next board the events lack or at the `k_hotset_retry_after_events`th event,
    // not at every compile of the same board.
    const auto is_new_board = [&] {
        const std::string& fqbn = hotset.events.back().fqbn;
        // The range leaves out the last event, the one just added, which would otherwise always
        // match itself.
        return std::none_of(hotset.events.begin(), hotset.events.end() - 1,
                            [&](const HotsetEvent& held) { return held.fqbn == fqbn; });
    };
    if (since_failure > 0 && since_failure < k_hotset_retry_after_events && !is_new_board()) {
        memory = HotsetMemory{seen, std::move(hotset), since_failure + 1};
        return;
    }
    if (auto written = write_hotset_state(root, hotset); !written) {
        log::write(log::Level::warn, k_compile_accel_log_target,
                   fmt::format("Failed to save hotset state: {}", written.error().message));
        // On a full disk every later write fails too: while the file stays as seen, the events stay
        // here rather than being read from it again, and the next write that succeeds holds them all.
        if (seen && state_file_identity(path) == seen) {
            // The count starts at 1 because 0 stands for no failed write. With a bound of 3, the
            // next two events of known boards wait at 1 and 2, and the third writes.
            memory = HotsetMemory{seen, std::move(hotset), 1};
        }
        return;
    }
    memory = HotsetMemory{state_file_identity(path), std::move(hotset)};
}

std::vector<std::string> recent_hotset_boards(CompileAccelState& state, const fs::path& root,
                                              std::size_t limit) {
    std::vector<std::string> boards;
    // Needed because take adds a board before it checks the limit, so a limit of 0 would still
    // return one.
    if (limit == 0) {
        return boards;
    }
    const auto take = [&](std::string_view fqbn) {
        std::optional<std::string> normalized = engine::fqbn::normalize_fqbn(fqbn);
        if (normalized && std::find(boards.begin(), boards.end(), *normalized) == boards.end()) {
            boards.push_back(std::move(*normalized));
        }
        return boards.size() >= limit;
    };
    const HotsetState hotset = load_locked(state, root);
    // Newest first, each board once: events A, B, C, B with limit 2 give B, C.
    for (auto event = hotset.events.rbegin(); event != hotset.events.rend(); ++event) {
        if (take(event->fqbn)) {
            return boards;
        }
    }
    const std::vector<CompileMetricRecord> records = metric_records(root);
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        if (take(record->fqbn)) {
            break;
        }
    }
    return boards;
}

std::vector<std::string> select_hotset_prewarm_boards(CompileAccelState& state, const fs::path& root,
                                                      const std::vector<std::string>& configured,
                                                      json::uint128 now_ms) {
    std::vector<std::string> candidates;
    for (const std::string& entry : configured) {
        std::optional<std::string> normalized = engine::fqbn::normalize_fqbn(entry);
        if (normalized && std::find(candidates.begin(), candidates.end(), *normalized) == candidates.end()) {
            candidates.push_back(std::move(*normalized));
        }
    }
    if (candidates.empty()) {
        return {};
    }
    const HotsetState hotset = load_locked(state, root);
    const json::uint128 cutoff = now_ms > k_hotset_recent_window_ms ? now_ms - k_hotset_recent_window_ms : 0;
    std::vector<BoardStatistics> statistics(candidates.size());
    std::vector<bool> from_hotset(candidates.size(), false);
    for (const HotsetEvent& event : hotset.events) {
        const auto found = std::find(candidates.begin(), candidates.end(), event.fqbn);
        if (found != candidates.end()) {
            const auto index = static_cast<std::size_t>(found - candidates.begin());
            statistics[index].add(event.ts_ms, cutoff, event.compile_ms);
            from_hotset[index] = true;
        }
    }
    // The metrics log is read only when some candidate has no event, and then counts only for
    // those candidates, so one board's figures never mix both sources.
    if (std::find(from_hotset.begin(), from_hotset.end(), false) != from_hotset.end()) {
        for (const CompileMetricRecord& record : metric_records(root)) {
            const std::optional<std::string> normalized = engine::fqbn::normalize_fqbn(record.fqbn);
            const auto found =
                normalized ? std::find(candidates.begin(), candidates.end(), *normalized) : candidates.end();
            if (found != candidates.end() &&
                !from_hotset[static_cast<std::size_t>(found - candidates.begin())]) {
                statistics[static_cast<std::size_t>(found - candidates.begin())].add(
                    record.timestamp_ms, cutoff, record.cli_compile_ms);
            }
        }
    }
    std::vector<std::size_t> order(candidates.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // More recent compiles win, then the later last compile, then the longer average compile time.
    // Full ties keep the configured order, so with no history the first configured board is
    // chosen.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const BoardStatistics& left = statistics[a];
        const BoardStatistics& right = statistics[b];
        if (left.recent != right.recent) {
            return left.recent > right.recent;
        }
        if (left.latest != right.latest) {
            return left.latest > right.latest;
        }
        return left.average() > right.average();
    });
    // At most one board is returned; front is valid because an empty candidate list returned
    // earlier.
    return {candidates[order.front()]};
}

}  // namespace zarn::app::accel

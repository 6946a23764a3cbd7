#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/runtime/cancellation_token.hpp"
#include "base/runtime/fair_shared_mutex.hpp"
#include "base/runtime/poison_mutex.hpp"
#include "engine/documents/prewarm_hotset.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/processes/build_activity.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::accel {

// The log target of compile acceleration: locks, warm-ups and the prewarm.
inline constexpr std::string_view k_compile_accel_log_target = "corvane_lib::compile_accel";

// One running warm-up build, listed under its board key while it builds.
struct ActiveWarmup {
    std::string fqbn;
    std::optional<std::string> code_hint{};
    std::optional<std::string> signature_hint{};
    std::string profile{};
    // A same-board foreground build cancels it without a log line.
    bool quiet_cancel = false;
    // Set to stop the warm-up; the warm-up watches it.
    runtime::CancellationToken cancel{};
};

// A warm-up as requested: the board (options allowed), decoded where the request came in, and the
// sketch code to warm with, with its hash.
struct PendingWarmup {
    engine::fqbn::BoardTarget board;
    std::optional<std::string> code{};
    std::optional<std::string> code_hash{};
};

// The warm-ups waiting in the prewarm queue: the boards queued and each board's newest request.
struct WarmupQueue {
    std::set<std::string> queued_boards;
    std::map<std::string, PendingWarmup> pending;
};

// The cache budget's bookkeeping: whether a sweep is scheduled or running, when the last one was
// scheduled, and the entries the next sweep must keep.
struct CacheBudgetState {
    bool running = false;
    std::optional<std::chrono::steady_clock::time_point> last_run;
    std::set<std::filesystem::path> pending_paths;
};

// The compile metrics file as this process last appended to it: its identity right after the append and
// its number of lines. An append that finds the file unchanged counts on from here instead of reading
// the file to count them.
struct CompileMetricsMemory {
    std::optional<platform::fs::FileIdentity> identity;
    std::size_t lines = 0;
    // The appends since the trim's rewrite last failed, that one included; 0 when none failed.
    std::size_t appends_since_failed_trim = 0;
};

// The prewarm hotset as this process last wrote it, with the file's identity right after the write (after
// a failed write: the events it holds, with the identity the file kept): the next event that finds the
// file unchanged takes the events from here instead of reading them again.
struct HotsetMemory {
    std::optional<platform::fs::FileIdentity> identity;
    engine::documents::HotsetState hotset;
    // The events since the last write failed, that one included; 0 while the file holds them all.
    std::size_t events_since_failure = 0;
};

// The locks and counters that decide who may use the build cache at the same time. One per process,
// owned by the application. Every participant waits for these in one order: `package_gate`,
// `build_lock`, `compile_lock`, then the board's own lock; `activity` counts and the warm-up maps are
// never held while waiting.
struct CompileAccelState {
    // Core installs, removals and index updates hold it exclusively; builds hold it shared.
    runtime::FairSharedMutex package_gate;
    // The build cache as a whole: foreground builds hold it shared, cache maintenance exclusively.
    runtime::FairSharedMutex build_lock;
    // The running of compiles: compiles hold it shared, cache maintenance exclusively.
    runtime::FairSharedMutex compile_lock;
    // The records a foreground compile writes after its answer (metric, hotset, prewarm board): the
    // compile holds it shared from before its answer until they are written, the metrics' reader (a
    // blocking command) exclusively, so a read after an answer finds what that compile recorded. The
    // board success history is published before the answer and is never read under it.
    runtime::FairSharedMutex records_gate;
    // One lock per board key, alive while somebody holds it (only weak handles stay here).
    runtime::PoisonMutex<std::map<std::string, std::weak_ptr<runtime::FairSharedMutex>>> board_locks;
    // Board compile guards (foreground compile count) and the foreground builds on the build lock.
    engine::processes::BuildActivity activity;
    runtime::PoisonMutex<std::map<std::string, ActiveWarmup>> active_warmups;
    runtime::PoisonMutex<WarmupQueue> warmup_queue;
    // Set once at shutdown; no warm-up is queued or started afterwards.
    std::atomic<bool> warmup_shutdown_requested{false};
    // Serialises the read-modify-write of the prewarm hotset file, and guards `hotset_memory`.
    std::mutex hotset_lock;
    HotsetMemory hotset_memory;
    runtime::PoisonMutex<CacheBudgetState> cache_budget;
    runtime::PoisonMutex<CompileMetricsMemory> compile_metrics;
};

using SharedCompileAccelState = std::shared_ptr<CompileAccelState>;

// The lock of one board by its compile key (`board_compile_key`): the live lock of the key, or a new one
// that replaces a dead entry.
std::shared_ptr<runtime::FairSharedMutex> board_compile_lock(CompileAccelState& state, std::string_view key);

// Tells every running warm-up to stop. Returns how many were listed.
std::size_t signal_active_warmups(CompileAccelState& state);

// Forgets the queued and pending warm-ups of all boards.
void clear_all_warmup_state(CompileAccelState& state);

}  // namespace zarn::app::accel

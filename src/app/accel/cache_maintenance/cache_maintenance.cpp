/*
 * Takes both locks of a CompileAccelState exclusively, at once or by waiting, and winds down its
 * warm-ups at shutdown. Both acquire functions go build lock first, then compile lock, and give
 * each lock to its guard as soon as it is held, so an early return releases what was taken. The
 * drain takes neither lock itself: it sets the shutdown flag, clears the waiting warm-ups, then
 * polls the active ones.
 */
#include "app/accel/cache_maintenance/cache_maintenance.hpp"

#include <thread>

namespace zarn::app::accel {

std::optional<CacheMaintenanceGuards> try_acquire_cache_maintenance_guards(CompileAccelState& state) {
    CacheMaintenanceGuards guards{std::unique_lock(state.build_lock, std::try_to_lock), {}};
    if (!guards.build.owns_lock()) {
        return std::nullopt;
    }
    guards.compile = std::unique_lock(state.compile_lock, std::try_to_lock);
    if (!guards.compile.owns_lock()) {
        return std::nullopt;
    }
    return guards;
}

std::optional<CacheMaintenanceGuards> acquire_cache_maintenance_guards(CompileAccelState& state,
                                                                       std::stop_token stop) {
    // With no real deadline, a failed wait below means that `stop` ended it.
    constexpr auto forever = runtime::FairSharedMutex::Clock::time_point::max();
    CacheMaintenanceGuards guards;
    if (!state.build_lock.try_lock_until(forever, stop)) {
        return std::nullopt;
    }
    guards.build = std::unique_lock(state.build_lock, std::adopt_lock);
    if (!state.compile_lock.try_lock_until(forever, stop)) {
        return std::nullopt;
    }
    guards.compile = std::unique_lock(state.compile_lock, std::adopt_lock);
    return guards;
}

engine::processes::WarmupDrainReport drain_warmups_for_shutdown(CompileAccelState& state,
                                                                std::chrono::milliseconds budget) {
    state.warmup_shutdown_requested.store(true);
    clear_all_warmup_state(state);
    const auto start = std::chrono::steady_clock::now();
    engine::processes::WarmupDrainReport report;
    report.initially_active = signal_active_warmups(state);
    for (;;) {
        report.remaining = signal_active_warmups(state);
        if (report.remaining == 0) {
            return report;
        }
        // Checked after the look, so even a zero budget signals the warm-ups once more and reports
        // success when none is left.
        if (std::chrono::steady_clock::now() - start >= budget) {
            report.timed_out = true;
            return report;
        }
        std::this_thread::sleep_for(k_warmup_drain_poll);
    }
}

}  // namespace zarn::app::accel

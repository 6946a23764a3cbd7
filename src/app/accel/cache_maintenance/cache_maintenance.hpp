#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <stop_token>

#include "app/accel/compile_lock/compile_accel_state.hpp"
#include "engine/processes/shutdown.hpp"

namespace zarn::app::accel {

inline constexpr std::chrono::milliseconds k_warmup_drain_poll{25};

// The build cache owned alone: the build lock and the compile lock, both exclusively. Dropping the pair
// releases the compile lock, then the build lock.
struct CacheMaintenanceGuards {
    std::unique_lock<runtime::FairSharedMutex> build;
    std::unique_lock<runtime::FairSharedMutex> compile;
};

// Both locks when both are free at once and nobody waits for them; never waits.
std::optional<CacheMaintenanceGuards> try_acquire_cache_maintenance_guards(CompileAccelState& state);

// Waits for the build lock, then the compile lock. From the moment it asks, later builds queue behind it
// and silent compiles and warm-ups step aside. Nothing when `stop` ends the wait; a build lock already
// taken is given back.
std::optional<CacheMaintenanceGuards> acquire_cache_maintenance_guards(CompileAccelState& state,
                                                                       std::stop_token stop = {});

// Stops warm-ups for good at shutdown: no new ones are queued or started, the queue is emptied and the
// running ones are told to stop, again on every look, every 25 ms until none is listed or the budget
// has passed. Never removes entries or kills processes itself.
engine::processes::WarmupDrainReport drain_warmups_for_shutdown(CompileAccelState& state,
                                                                std::chrono::milliseconds budget);

}  // namespace zarn::app::accel

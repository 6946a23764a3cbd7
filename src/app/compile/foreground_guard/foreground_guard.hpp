#pragma once

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/accel/compile_lock/compile_accel_state.hpp"
#include "app/dispatch/command_bodies.hpp"
#include "engine/fqbn/board_target.hpp"

namespace zarn::app::compile {

using accel::k_compile_accel_log_target;

// A foreground build in progress: one shared hold on the build lock and one unit of the foreground
// build count, both given back when it ends.
class ForegroundBuildGuard {
public:
    ForegroundBuildGuard(accel::CompileAccelState& state, std::shared_lock<runtime::FairSharedMutex> hold)
        : m_state(&state), m_hold(std::move(hold)) {}
    ForegroundBuildGuard(ForegroundBuildGuard&& other) noexcept
        : m_state(std::exchange(other.m_state, nullptr)), m_hold(std::move(other.m_hold)) {}
    ForegroundBuildGuard& operator=(ForegroundBuildGuard&&) = delete;
    ~ForegroundBuildGuard();

private:
    accel::CompileAccelState* m_state;
    std::shared_lock<runtime::FairSharedMutex> m_hold;
};

// Counts a foreground build at once, then waits for a shared hold on the build lock (granted at once
// unless cache maintenance holds or waits for it). Nothing when `stop` ends the wait; the count is given
// back just the same.
std::optional<ForegroundBuildGuard> acquire_foreground_build_guard(accel::CompileAccelState& state,
                                                                   std::stop_token stop = {});

// Tells every running warm-up to stop, logging why, and forgets the queued ones: a foreground build of
// `board` goes first. A hint absent on either side never matches.
void cancel_conflicting_warmups(accel::CompileAccelState& state, const std::optional<std::string>& code_hint,
                                const std::optional<std::string>& signature_hint,
                                const engine::fqbn::BoardTarget& board);

// "cancel_foreground_build": cancels a registered foreground run, kills its process trees and answers
// once the run has ended.
const dispatch::CommandBodies& command_bodies();

}  // namespace zarn::app::compile

#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "base/error/error.hpp"
#include "base/runtime/thread_pool.hpp"
#include "engine/processes/foreground_builds.hpp"
#include "engine/processes/install_state.hpp"
#include "engine/processes/monitor_session.hpp"
#include "engine/processes/upload_session.hpp"

namespace zarn::engine::processes {

inline constexpr std::chrono::milliseconds k_shutdown_timeout{15'000};

struct ApplicationShutdownState {
    std::atomic<bool> started{false};
};

struct WarmupDrainReport {
    bool timed_out = false;
    // Still running at the last look.
    std::size_t remaining = 0;
    std::size_t initially_active = 0;
};

// Stops the warm-up scheduler and waits for running warm-ups up to the timeout.
using WarmupDrain = std::function<WarmupDrainReport(std::chrono::milliseconds timeout)>;

// The managed states the shutdown reaches, and the pool its blocking drains run on.
struct ShutdownParticipants {
    ApplicationShutdownState& shutdown;
    MonitorState& monitor;
    std::shared_ptr<InstallState> install;
    ForegroundBuildState& foreground;
    std::shared_ptr<UploadState> upload;
    // Empty while the application runs no warm-up scheduler.
    WarmupDrain warmup_drain;
    runtime::ThreadPool& blocking_pool;
};

struct ShutdownOutcomes {
    Result<InstallDrainReport> install;
    ForegroundDrainReport foreground;
    WarmupDrainReport warmup;
    Result<bool> upload;
};

// Runs the four drains concurrently, each with `timeout`.
ShutdownOutcomes shutdown_future(ShutdownParticipants& participants, std::chrono::milliseconds timeout);

// Once per process: closes the serial monitor, refuses new work everywhere, cancels what runs, kills the
// registered process trees and waits for all of it up to the timeout, logging what remained. Later calls
// return at once.
void shutdown_owned_tasks(ShutdownParticipants& participants,
                          std::chrono::milliseconds timeout = k_shutdown_timeout);

}  // namespace zarn::engine::processes

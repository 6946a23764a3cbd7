/*
 * Runs the application's shutdown once: it closes the serial monitor, then drains installs,
 * uploads, warm-ups and foreground builds side by side and logs what remained. The foreground
 * drain uses the calling thread while the others run as pool tasks that are joined afterwards.
 * Failures and timeouts are logged and don't stop the remaining steps.
 */
#include "engine/processes/shutdown.hpp"

#include <optional>

#include "base/log/app_logger.hpp"

namespace zarn::engine::processes {

namespace {

void close_monitor(MonitorState& monitor) {
    std::optional<SerialMonitorSession> session;
    {
        auto guard = monitor.lock();
        if (guard.damaged()) {
            return;
        }
        // The session is moved out under the lock and closed after it, because closing joins the
        // reader thread. Others who take the lock meanwhile find no session and aren't held up.
        session = std::exchange(*guard, std::nullopt);
    }
    if (!session) {
        return;
    }
    if (const auto closed = close_serial_monitor_session(std::move(*session)); !closed) {
        log::error("[SHUTDOWN] {}", closed.error().message);
    }
}

void log_outcomes(const ShutdownOutcomes& outcomes) {
    if (!outcomes.install) {
        log::error("[SHUTDOWN] Install shutdown worker failed: {}", outcomes.install.error().message);
    } else if (!outcomes.install->timed_out) {
        log::info("[SHUTDOWN] Install process registry drained (initially active: {}).",
                  outcomes.install->initial_count);
    } else {
        log::error("[SHUTDOWN] Timed out with {} install process(es) still registered.",
                   outcomes.install->remaining_count);
    }
    if (outcomes.foreground.timed_out) {
        log::error("[SHUTDOWN] Timed out with {} foreground build(s) still active.",
                   outcomes.foreground.remaining_count);
    }
    if (outcomes.warmup.timed_out) {
        log::error("[SHUTDOWN] Timed out with {} warmup build(s) still active.", outcomes.warmup.remaining);
    }
    // Three cases: an error means the worker itself failed, false means the wait timed out, and
    // true is logged nowhere.
    if (!outcomes.upload) {
        log::error("[SHUTDOWN] Upload shutdown worker failed: {}", outcomes.upload.error().message);
    } else if (!*outcomes.upload) {
        log::error("[SHUTDOWN] Timed out waiting for active upload session(s).");
    }
}

}  // namespace

ShutdownOutcomes shutdown_future(ShutdownParticipants& participants, std::chrono::milliseconds timeout) {
    // The task captures its own share of the state, which keeps it alive until the drain ends.
    auto install = participants.blocking_pool.spawn([state = participants.install, timeout] {
        return drain_install_processes_for_shutdown(*state, timeout);
    });
    auto upload = participants.blocking_pool.spawn([state = participants.upload, timeout] {
        return drain_upload_sessions_for_shutdown(*state, timeout);
    });
    std::optional<runtime::TaskHandle<WarmupDrainReport>> warmup;
    if (participants.warmup_drain) {
        warmup.emplace(participants.blocking_pool.spawn(
            [drain = participants.warmup_drain, timeout] { return drain(timeout); }));
    }
    // Runs on this thread while the install and upload drains run on the pool.
    const ForegroundDrainReport foreground =
        drain_foreground_builds_for_shutdown(participants.foreground, timeout, participants.blocking_pool);
    // Joined only after every drain was started, so the waits overlap: with free pool threads,
    // four drains of 15 s take about 15 s together, not 60.
    ShutdownOutcomes outcomes{install.join(), foreground, {}, upload.join()};
    if (warmup) {
        // A failed warm-up drain has nothing to report beyond its absence.
        outcomes.warmup = warmup->join().value_or(WarmupDrainReport{});
    }
    return outcomes;
}

void shutdown_owned_tasks(ShutdownParticipants& participants, std::chrono::milliseconds timeout) {
    // The exchange lets just the first caller through. A later caller returns at once, without
    // waiting for the first to finish.
    if (participants.shutdown.started.exchange(true)) {
        return;
    }
    log::info("[SHUTDOWN] Cancelling active Zarn-owned tasks and waiting for child reaping...");
    close_monitor(participants.monitor);
    log_outcomes(shutdown_future(participants, timeout));
    log::info("[SHUTDOWN] Zarn-owned task shutdown coordinator completed.");
}

}  // namespace zarn::engine::processes

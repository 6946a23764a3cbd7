/*
 * Decides whether a compile may start and gathers the locks it holds while it runs. A silent
 * compile takes the compile lock only if it is free at once and gives its board a short wait; a
 * foreground compile counts itself first, then stops the warm-ups and waits. Both take the compile
 * lock shared before the board's lock, and an early return releases whatever the hold has
 * gathered.
 */
#include "app/accel/compile_lock/compile_lock.hpp"

#include <cstdio>
#include <stop_token>

#include "base/log/app_logger.hpp"

namespace zarn::app::accel {
namespace {

using Clock = std::chrono::steady_clock;
using engine::processes::board_compile_key;

CompileLockEntry enter_silent(CompileAccelState& state, const std::string& key) {
    if (state.activity.board_compile_guard_count.load() != 0) {
        log::info("[CompileLock] Silent compile skipped: manual compile pending while scheduling {}", key);
        return CompileLockSkipped{};
    }
    CompileLockHold hold;
    hold.compile = std::shared_lock(state.compile_lock, std::try_to_lock);
    if (!hold.compile.owns_lock()) {
        log::info("[CompileLock] Silent compile skipped while cache maintenance owns the build cache");
        return CompileLockSkipped{};
    }
    // The registry keeps only a weak handle, so the hold must own the mutex for as long as
    // `board_held` refers to it.
    hold.board = board_compile_lock(state, key);
    hold.board_held = std::unique_lock(*hold.board, std::defer_lock);
    if (!hold.board_held.try_lock_for(k_silent_board_wait)) {
        log::info("[CompileLock] Silent compile skipped: could not acquire lock within 200ms for {}", key);
        return CompileLockSkipped{};
    }
    // A foreground compile may have counted itself during the wait for the board; without this
    // second look the silent one would run ahead of it.
    if (state.activity.board_compile_guard_count.load() != 0) {
        log::info("[CompileLock] Silent compile aborted: manual compile pending after lock acquire for {}",
                  key);
        return CompileLockSkipped{};
    }
    return hold;
}

void report_wait(Clock::duration waited, const std::string& key) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
    // The duration is cut to whole milliseconds first: 300.9 ms counts as 300 and is not logged,
    // 301 ms is.
    if (milliseconds > k_reported_compile_wait.count()) {
        log::warn("[CompileLock] Waited {} ms for compile lock ({})", milliseconds, key);
    }
}

// Waits for the board until it is granted or the handle is cancelled; true once the board is held.
bool wait_for_board_unless_cancelled(runtime::FairSharedMutex& board,
                                     const engine::build_services::BuildCancelHandle& cancel) {
    // Turns the cancel notification into the stop token the lock call accepts. It is declared
    // before the listener because the callback refers to it.
    std::stop_source stop;
    runtime::WatchListener listener =
        engine::build_services::subscribe_build_cancel(cancel).on_change([&stop] { stop.request_stop(); });
    // A cancellation between the caller's check and the subscription sends nothing more.
    if (engine::build_services::is_build_cancel_requested(cancel)) {
        return false;
    }
    const bool held = board.try_lock_until(Clock::time_point::max(), stop.get_token());
    listener.reset();
    if (held) {
        // When both were ready the cancellation wins.
        if (stop.stop_requested() && engine::build_services::is_build_cancel_requested(cancel)) {
            // No guard object owns the board at this point, so it has to be unlocked by hand.
            board.unlock();
            return false;
        }
        return true;
    }
    if (engine::build_services::is_build_cancel_requested(cancel)) {
        return false;
    }
    // The notifications ended without a cancellation: wait on without them.
    board.lock();
    return true;
}

CompileLockEntry enter_foreground(CompileAccelState& state, const std::string& key,
                                  const CompileLockRequest& request) {
    CompileLockHold hold;
    // Counted before any waiting, so a silent compile gives up at its first check, or at its
    // second if it is already waiting for the board.
    hold.guard.emplace(state.activity, key);
    hold.compile = std::shared_lock(state.compile_lock);
    signal_active_warmups(state);
    if (request.cancel && engine::build_services::is_build_cancel_requested(*request.cancel)) {
        return CompileLockFailed{std::string(k_cancelled_waiting)};
    }
    // Timed from here, the reported wait covers the board's lock and not the compile lock above.
    const auto wait_start = Clock::now();
    hold.board = board_compile_lock(state, key);
    hold.board_held = std::unique_lock(*hold.board, std::defer_lock);
    if (!request.cancel) {
        hold.board_held.lock();
        report_wait(Clock::now() - wait_start, key);
        if (request.qualification) {
            std::fputs(k_qualification_lock_phase.data(), stderr);
        }
        return hold;
    }
    if (!wait_for_board_unless_cancelled(*hold.board, *request.cancel)) {
        return CompileLockFailed{std::string(k_cancelled_waiting)};
    }
    // The board is already locked at this point; the guard adopts that lock, so the return below
    // releases it.
    hold.board_held = std::unique_lock(*hold.board, std::adopt_lock);
    if (engine::build_services::is_build_cancel_requested(*request.cancel)) {
        return CompileLockFailed{std::string(k_cancelled_before_start)};
    }
    report_wait(Clock::now() - wait_start, key);
    return hold;
}

}  // namespace

CompileLockEntry enter_compile_lock(CompileAccelState& state, const CompileLockRequest& request) {
    // The key leaves board options out: arduino:avr:uno:cpu=x shares its lock with
    // arduino:avr:uno.
    const std::string key = board_compile_key(request.board);
    if (request.silent && !request.qualification) {
        return enter_silent(state, key);
    }
    return enter_foreground(state, key, request);
}

}  // namespace zarn::app::accel

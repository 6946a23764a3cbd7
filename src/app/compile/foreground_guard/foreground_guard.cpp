#include "app/compile/foreground_guard/foreground_guard.hpp"

#include <exception>

#include <fmt/format.h>

#include "base/log/app_logger.hpp"
#include "engine/build_services/build_cancel.hpp"
#include "engine/processes/foreground_builds.hpp"

namespace zarn::app::compile {
namespace {

using dispatch::BodyInput;
using dispatch::CommandOutcome;
using engine::processes::board_compile_key;

CommandOutcome reject(std::string text) {
    return std::unexpected(json::Value{std::move(text)});
}

std::string hint_text(const std::optional<std::string>& hint) {
    return hint ? hint->substr(0, 12) : std::string("-");
}

void log_compile_accel(std::string message) {
    log::write(log::Level::info, k_compile_accel_log_target, message);
}

// The line a foreground build logs for one warm-up it cancels; none for a quiet same-board warm-up.
std::optional<std::string> warmup_cancel_line(const std::string& warmup_key,
                                              const accel::ActiveWarmup& warmup, const std::string& build_key,
                                              std::string_view fqbn,
                                              const std::optional<std::string>& code_hint,
                                              const std::optional<std::string>& signature_hint) {
    if (warmup_key != build_key) {
        return fmt::format(
            "[CompileLock] Cancel warmup for {}, because foreground compile is prioritizing {}", warmup_key,
            build_key);
    }
    if (warmup.quiet_cancel) {
        return std::nullopt;
    }
    const bool compatible = warmup.fqbn == fqbn && code_hint && warmup.code_hint == code_hint &&
                            signature_hint && warmup.signature_hint == signature_hint;
    if (compatible) {
        return fmt::format("[CompileLock] Cancel compatible warmup for {} to prioritize foreground compile",
                           build_key);
    }
    return fmt::format("[CompileLock] Cancel warmup for {} due hint mismatch (code {} != {}, sig {} != {})",
                       build_key, hint_text(code_hint), hint_text(warmup.code_hint),
                       hint_text(signature_hint), hint_text(warmup.signature_hint));
}

// Waits until the run's registration ends; false when its completion can no longer be told.
bool wait_for_run_end(runtime::WatchReceiver<bool> completion) {
    while (!completion.current()) {
        if (completion.wait_changed() == runtime::WatchWait::closed && !completion.current()) {
            return false;
        }
    }
    return true;
}

CommandOutcome cancel_foreground_build(const BodyInput& input) {
    auto run_id = engine::processes::normalize_build_run_id(input.arguments.text("runId"));
    if (!run_id) {
        return reject(run_id.error().message);
    }
    auto found = engine::processes::find_foreground_build(input.context.foreground, *run_id);
    if (!found) {
        return reject(found.error().message);
    }
    if (!*found) {
        return json::Value{fmt::format("build run {} is no longer active", *run_id)};
    }
    std::size_t terminated = 0;
    try {
        terminated = engine::build_services::request_build_cancel(*(*found)->cancel);
    } catch (const std::exception& failure) {
        return reject(fmt::format("Failed to request build cancellation: {}", failure.what()));
    }
    if (!wait_for_run_end((*found)->completion)) {
        return reject("Build cancellation completion channel closed");
    }
    return json::Value{fmt::format("build run {} cancelled; {} active process tree(s) terminated and waited",
                                   *run_id, terminated)};
}

}  // namespace

ForegroundBuildGuard::~ForegroundBuildGuard() {
    if (m_state == nullptr) {
        return;
    }
    m_hold = {};
    engine::processes::release_foreground_build_count(m_state->activity);
}

std::optional<ForegroundBuildGuard> acquire_foreground_build_guard(accel::CompileAccelState& state,
                                                                   std::stop_token stop) {
    state.activity.pending_foreground_builds.fetch_add(1);
    if (!state.build_lock.try_lock_shared_until(runtime::FairSharedMutex::Clock::time_point::max(), stop)) {
        engine::processes::release_foreground_build_count(state.activity);
        return std::nullopt;
    }
    return ForegroundBuildGuard(state, std::shared_lock(state.build_lock, std::adopt_lock));
}

void cancel_conflicting_warmups(accel::CompileAccelState& state, const std::optional<std::string>& code_hint,
                                const std::optional<std::string>& signature_hint,
                                const engine::fqbn::BoardTarget& board) {
    const std::string build_key = board_compile_key(board);
    accel::clear_all_warmup_state(state);
    auto warmups = state.active_warmups.lock();
    for (auto& [key, warmup] : *warmups) {
        if (auto line = warmup_cancel_line(key, warmup, build_key, board.text(), code_hint, signature_hint)) {
            log_compile_accel(std::move(*line));
        }
        warmup.cancel.cancel();
    }
}

const dispatch::CommandBodies& command_bodies() {
    static const dispatch::CommandBodies bodies{
        {"cancel_foreground_build", dispatch::blocking_body(cancel_foreground_build)},
    };
    return bodies;
}

}  // namespace zarn::app::compile

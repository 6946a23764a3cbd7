#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/accel/compile_lock/compile_accel_state.hpp"
#include "engine/build_services/build_cancel.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/pipeline/build_scope/build_scope.hpp"

namespace zarn::app::accel {

inline constexpr std::chrono::milliseconds k_silent_board_wait{200};
// Longer foreground waits are logged so that contention shows in the application log.
inline constexpr std::chrono::milliseconds k_reported_compile_wait{300};
inline constexpr std::string_view k_cancelled_waiting =
    "ZARN_BUILD_CANCELED: build cancelled while waiting for compile lock";
inline constexpr std::string_view k_cancelled_before_start =
    "ZARN_BUILD_CANCELED: build cancelled before compiler start";
inline constexpr std::string_view k_qualification_lock_phase = "[ZARNQ-PHASE] compile-lock-acquired\n";

struct CompileLockRequest {
    engine::fqbn::BoardTarget board;
    // A background compile of the compile command: it steps aside rather than wait.
    bool silent = false;
    // A qualification compile always takes the foreground road and reports its lock phase on stderr.
    bool qualification = false;
    // The run's cancellation handle when the run can be cancelled.
    engine::build_services::SharedBuildCancelHandle cancel{};
};

// A silent compile stepped aside; its body did not run.
struct CompileLockSkipped {};

// The compile was cancelled while it waited; its body did not run.
struct CompileLockFailed {
    std::string text;
};

template <class R>
struct CompileLockCompleted {
    R result;
    std::chrono::steady_clock::duration duration{};
};

template <class R>
using CompileLockOutcome = std::variant<CompileLockSkipped, CompileLockFailed, CompileLockCompleted<R>>;

// What a compile holds while its body runs; released in the reverse order of taking on every path.
struct CompileLockHold {
    std::optional<engine::processes::BoardCompileGuard> guard;
    std::shared_lock<runtime::FairSharedMutex> compile;
    std::shared_ptr<runtime::FairSharedMutex> board;
    std::unique_lock<runtime::FairSharedMutex> board_held;
};

using CompileLockEntry = std::variant<CompileLockSkipped, CompileLockFailed, CompileLockHold>;

// Passes the gate: a silent compile tries the compile lock and waits at most 200 ms for its board,
// stepping aside whenever foreground work is counted; a foreground compile counts itself, stops the
// running warm-ups and waits (a cancellable one until its handle is cancelled).
CompileLockEntry enter_compile_lock(CompileAccelState& state, const CompileLockRequest& request);

// Runs `body` (called with the run's build context, empty when the run cannot be cancelled) at most once
// under the compile gate. `body` returns a `Result`; a cancellation seen just before or right after it
// replaces its result.
template <class Body>
auto run_with_compile_lock(CompileAccelState& state, const CompileLockRequest& request, Body&& body)
    -> CompileLockOutcome<std::invoke_result_t<Body&, const engine::build_services::BuildContext&>> {
    using R = std::invoke_result_t<Body&, const engine::build_services::BuildContext&>;
    CompileLockEntry entry = enter_compile_lock(state, request);
    if (auto* skipped = std::get_if<CompileLockSkipped>(&entry)) {
        return *skipped;
    }
    if (auto* failed = std::get_if<CompileLockFailed>(&entry)) {
        return std::move(*failed);
    }
    const CompileLockHold hold = std::move(std::get<CompileLockHold>(entry));
    const auto start = std::chrono::steady_clock::now();
    if (!request.cancel) {
        R result = body(engine::build_services::BuildContext{});
        return CompileLockCompleted<R>{std::move(result), std::chrono::steady_clock::now() - start};
    }
    if (auto before = engine::pipeline::check_build_handle_canceled(*request.cancel); !before) {
        return CompileLockCompleted<R>{R(std::unexpected(std::move(before.error()))), {}};
    }
    R result = body(request.cancel);
    if (auto after = engine::pipeline::check_build_handle_canceled(*request.cancel); !after) {
        result = R(std::unexpected(std::move(after.error())));
    }
    return CompileLockCompleted<R>{std::move(result), std::chrono::steady_clock::now() - start};
}

}  // namespace zarn::app::accel

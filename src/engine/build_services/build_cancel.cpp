/*
 * Cancels a build by killing the process trees of the children registered on its shared handle.
 * Starting code registers each child and keeps the registration until it releases it; a cancel
 * request sets the signal, then copies the registry and kills what it finds. The signal and the
 * registry are touched in opposite orders on the two sides, so a child started during a cancel is
 * not missed. A separate function ends one child and reaps it within a time limit, and failures to
 * confirm a kill are logged as warnings.
 */
#include "engine/build_services/build_cancel.hpp"

#include <vector>

#include <fmt/format.h>

#include "base/log/app_logger.hpp"

namespace zarn::engine::build_services {

namespace {

constexpr std::string_view k_engine_log_target = "zarn_core::builder::demo";

void warn(std::string_view message) {
    log::write(log::Level::warn, k_engine_log_target, message);
}

// Keeps only the message. The kind `other` lets callers tell a failed wait from the `timed_out` of
// a child that would not exit.
ProcessError other_error(const Error& error) {
    return {ProcessErrorKind::other, error.message};
}

}  // namespace

SharedBuildCancelHandle new_build_cancel_handle() {
    return std::make_shared<BuildCancelHandle>();
}

bool is_build_cancel_requested(const BuildCancelHandle& handle) {
    return handle.cancel_signal.is_cancelled();
}

runtime::WatchReceiver<bool> subscribe_build_cancel(const BuildCancelHandle& handle) {
    return handle.cancel_signal.subscribe();
}

std::size_t request_build_cancel(BuildCancelHandle& handle) {
    // The flag is set before the registry is copied; a registration reads it after inserting, so every
    // child of a cancelled build is killed at least once.
    if (!handle.cancel_signal.cancel()) {
        return 0;
    }
    // The kills run on a copy so that `children_mutex` is not held meanwhile; registering and
    // releasing children need the same lock.
    std::vector<RegisteredBuildChild> snapshot;
    {
        std::lock_guard lock(handle.children_mutex);
        for (const auto& [id, child] : handle.children) {
            snapshot.push_back(child);
        }
    }
    for (const RegisteredBuildChild& child : snapshot) {
        const TerminationOutcome outcome = kill_build_child_tree(child.pid);
        if (!outcome.success) {
            warn("build cancellation could not confirm process-tree termination: " +
                 describe_termination_outcome(outcome));
        }
    }
    // Counts the children a kill was tried on, including those whose end could not be confirmed.
    return snapshot.size();
}

Result<void> check_build_canceled(const BuildContext& context) {
    // A null context stands for work outside a build and is never cancelled.
    if (context && is_build_cancel_requested(*context)) {
        return fail("{}: build cancelled by user", BUILD_CANCELED_MARKER);
    }
    return {};
}

void BuildChildRegistration::release() {
    if (!m_handle) {
        return;
    }
    // Emptying the member first makes a second call do nothing. The local is declared before the
    // lock and so destroyed after it, which keeps the mutex alive until it is unlocked even if
    // this was the last reference.
    const auto handle = std::exchange(m_handle, nullptr);
    std::lock_guard lock(handle->children_mutex);
    handle->children.erase(m_id);
}

ProcessResult<BuildChildRegistration> register_build_child(const SharedBuildCancelHandle& handle,
                                                           const platform::process::ChildProcess& child) {
    if (child.known_status()) {
        return std::unexpected(ProcessError{ProcessErrorKind::not_found,
                                            "build child exited before its process identity was registered"});
    }
    // The registry is keyed by its own counter and not by the pid, which the system can give to a
    // later process.
    const std::uint64_t id = handle->next_child_id.fetch_add(1);
    {
        std::lock_guard lock(handle->children_mutex);
        handle->children.emplace(id, RegisteredBuildChild{child.identity(), child.pid()});
    }
    // Must stay after the insert. If the cancel copied the registry before this child was in it,
    // the signal was already set and is seen here; if it copied later, the child is in the copy.
    // In between, both sides may kill the same child. The registration is returned even then, so
    // the caller still has to wait for the child.
    if (is_build_cancel_requested(*handle)) {
        const TerminationOutcome outcome = kill_build_child_tree(child.pid());
        if (!outcome.success) {
            warn("late build-process registration could not confirm process-tree termination: " +
                 describe_termination_outcome(outcome));
        }
    }
    return BuildChildRegistration(handle, id);
}

TerminationOutcome kill_build_child_tree(std::uint32_t pid) {
    return platform::process::kill_process_tree(pid);
}

ProcessResult<platform::process::ExitStatus> terminate_managed_process_tree(
    platform::process::ChildProcess& child, std::chrono::steady_clock::duration reap_timeout) {
    using platform::process::ExitStatus;
    // Asks first whether the child has already ended, so that its real status is returned and no
    // kill goes to its pid. The result has two layers: an error if the check failed, else an
    // optional that is empty while the child runs.
    const auto exited = child.try_wait();
    if (!exited) {
        return std::unexpected(other_error(exited.error()));
    }
    if (*exited) {
        return **exited;
    }
    const TerminationOutcome outcome = kill_build_child_tree(child.pid());
    if (!outcome.success) {
        // The tree kill may have failed only because the child ended in the meantime, so its
        // status is asked for again before a warning is logged.
        const auto check = child.try_wait();
        if (!check) {
            return std::unexpected(other_error(check.error()));
        }
        if (*check) {
            return **check;
        }
        warn("managed child could not confirm process-tree termination: " +
             describe_termination_outcome(outcome));
    }
    // Sent even after a successful tree kill, as a second way to reach the direct child. If this
    // fails too and the child still runs, the function only warns and goes on to the wait.
    if (const auto killed = child.kill(); !killed) {
        const auto check = child.try_wait();
        if (!check) {
            return std::unexpected(other_error(check.error()));
        }
        if (*check) {
            return **check;
        }
        warn(fmt::format("{}: direct managed-child kill request failed: {}", BUILD_CANCELED_MARKER,
                         killed.error().message));
    }
    // The time limit covers only this last wait, counted from now and not from the start of the
    // function. It keeps a child that ignores both kills from blocking the caller forever.
    const auto reaped = child.wait_until(std::chrono::steady_clock::now() + reap_timeout);
    if (!reaped) {
        return std::unexpected(other_error(reaped.error()));
    }
    if (*reaped) {
        return **reaped;
    }
    return std::unexpected(
        ProcessError{ProcessErrorKind::timed_out,
                     fmt::format("{}: cancelled managed child did not exit and reap within {}",
                                 BUILD_CANCELED_MARKER, duration_text(reap_timeout))});
}

std::string describe_termination_outcome(const TerminationOutcome& outcome) {
    return fmt::format("pid={} success={} status={} detail={}", outcome.pid, outcome.success,
                       outcome.status ? std::to_string(*outcome.status) : "unavailable",
                       outcome.detail.empty() ? "(none)" : outcome.detail);
}

// Whole seconds print as seconds and the rest as milliseconds: 2000 ms gives "2s", 1500 ms gives
// "1500ms". Parts below a millisecond are cut off, so 900 microseconds give "0s".
std::string duration_text(std::chrono::steady_clock::duration duration) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    if (milliseconds % 1000 == 0) {
        return fmt::format("{}s", milliseconds / 1000);
    }
    return fmt::format("{}ms", milliseconds);
}

}  // namespace zarn::engine::build_services

#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/error/error.hpp"
#include "base/runtime/cancellation_token.hpp"
#include "engine/build_services/process_error.hpp"
#include "platform/process/child_process.hpp"

namespace zarn::engine::build_services {

using platform::process::TerminationOutcome;

struct BuildBoxInputs;

// A running child of a build: its identity keeps the process id from being reused while registered.
struct RegisteredBuildChild {
    std::shared_ptr<const platform::process::ProcessIdentity> identity;
    std::uint32_t pid;
};

// The shared cancellation state of one build: a one-way cancel flag with change notification, the
// build's running children, whose trees a cancellation kills, and the box they run in.
struct BuildCancelHandle {
    runtime::CancellationToken cancel_signal;
    std::atomic<std::uint64_t> next_child_id{1};
    std::mutex children_mutex;
    std::map<std::uint64_t, RegisteredBuildChild> children;
    // Set by `BuildBoxScope` once the build knows its inputs; guarded by `children_mutex`.
    std::shared_ptr<const BuildBoxInputs> box;
    // The build's log was told that its children run unboxed.
    std::atomic<bool> unboxed_told{false};
};

using SharedBuildCancelHandle = std::shared_ptr<BuildCancelHandle>;

// The build context: the shared handle through which a build's steps check its cancellation and
// register their children. Empty for a build that cannot be cancelled.
using BuildContext = SharedBuildCancelHandle;

SharedBuildCancelHandle new_build_cancel_handle();

bool is_build_cancel_requested(const BuildCancelHandle& handle);

runtime::WatchReceiver<bool> subscribe_build_cancel(const BuildCancelHandle& handle);

// Sets the flag and kills the tree of every registered child: the number of children targeted, 0 when
// the build was cancelled already. Blocks while the kills run.
std::size_t request_build_cancel(BuildCancelHandle& handle);

// Fails with "ZARN_BUILD_CANCELED: build cancelled by user" once the build of `context` is cancelled;
// never outside a build (an empty context).
Result<void> check_build_canceled(const BuildContext& context);

// Keeps one child registered with its build; the end removes it.
class BuildChildRegistration {
public:
    BuildChildRegistration(SharedBuildCancelHandle handle, std::uint64_t id)
        : m_handle(std::move(handle)), m_id(id) {}
    BuildChildRegistration(BuildChildRegistration&& other) noexcept
        : m_handle(std::move(other.m_handle)), m_id(other.m_id) {}
    BuildChildRegistration& operator=(BuildChildRegistration&&) = delete;
    ~BuildChildRegistration() { release(); }

    std::uint64_t id() const { return m_id; }
    void release();

private:
    SharedBuildCancelHandle m_handle;
    std::uint64_t m_id;
};

// Registers a running child with the build; a child registered after the cancellation is killed at once.
ProcessResult<BuildChildRegistration> register_build_child(const SharedBuildCancelHandle& handle,
                                                           const platform::process::ChildProcess& child);

TerminationOutcome kill_build_child_tree(std::uint32_t pid);

// Ends a managed child after a cancellation: tree kill, direct kill, then a bounded wait for its exit.
ProcessResult<platform::process::ExitStatus> terminate_managed_process_tree(
    platform::process::ChildProcess& child,
    std::chrono::steady_clock::duration reap_timeout = std::chrono::seconds(5));

// "pid=4242 success=true status=0 detail=(none)".
std::string describe_termination_outcome(const TerminationOutcome& outcome);

// A duration as the engine's messages write it: "3s", "250ms".
std::string duration_text(std::chrono::steady_clock::duration duration);

}  // namespace zarn::engine::build_services

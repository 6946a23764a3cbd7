#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "base/runtime/poison_mutex.hpp"
#include "platform/process/child_process.hpp"

namespace zarn::engine::processes {

enum class InstallProcessKind {
    core_install,  // every Arduino CLI run of a core installation
    cli_command,   // every other Arduino CLI run
};

struct RegisteredProcess {
    // Keeps the process id from being reused while the entry exists.
    std::shared_ptr<const platform::process::ProcessIdentity> process;
    std::uint32_t pid;
    InstallProcessKind kind;
};

struct InstallRegistry {
    std::map<std::uint64_t, RegisteredProcess> processes;
    // Ids whose kill was requested; always keys of `processes`.
    std::set<std::uint64_t> kill_requested;
};

// The registry of the Arduino CLI children of package operations, so that one child, the children of a
// core installation, or all of them can be killed as whole trees, and none starts once shutdown began.
// Shared between the application and every registration.
struct InstallState {
    runtime::PoisonMutex<InstallRegistry> registry;
    std::atomic<std::uint64_t> next_id{1};
    std::atomic<bool> shutting_down{false};
};

// Keeps one child registered; its end removes the entry.
class InstallProcessRegistration {
public:
    InstallProcessRegistration(std::shared_ptr<InstallState> state, std::uint64_t id)
        : m_state(std::move(state)), m_id(id) {}
    InstallProcessRegistration(InstallProcessRegistration&& other) noexcept
        : m_state(std::move(other.m_state)), m_id(other.m_id) {}
    InstallProcessRegistration& operator=(InstallProcessRegistration&&) = delete;
    ~InstallProcessRegistration();

    InstallState& state() const { return *m_state; }
    std::uint64_t id() const { return m_id; }

private:
    std::shared_ptr<InstallState> m_state;
    std::uint64_t m_id;
};

// The started child with its registration. The registration ends before the child is dropped, so the
// entry never outlives the identity it names.
struct RegisteredInstallProcess {
    platform::process::ChildProcess child;
    InstallProcessRegistration registration;
};

struct InstallDrainReport {
    std::size_t initial_count = 0;
    std::size_t remaining_count = 0;
    bool timed_out = false;

    friend bool operator==(const InstallDrainReport&, const InstallDrainReport&) = default;
};

// Starts `command` and registers it; refused once shutdown began. `label` names the run in error texts.
Result<RegisteredInstallProcess> spawn_registered_install_process(
    const std::shared_ptr<InstallState>& state, const platform::process::ProcessCommand& command,
    std::string_view label, InstallProcessKind kind);

// Kills the child's tree unless its kill was requested before: true when this call did it.
bool kill_registered_install_process(const InstallProcessRegistration& registration);

struct InstallProcessPipes {
    platform::process::Fd standard_output;
    platform::process::Fd standard_error;
};

// Takes both pipes of a child started with piped streams. When one is missing the child is killed and
// reaped, and the error names the missing stream: "stdout" or "stderr".
std::expected<InstallProcessPipes, std::string_view> take_install_process_pipes(
    RegisteredInstallProcess& started);

// True when a kill of the child was requested (also when the registry is damaged: the run then counts as
// cancelled).
bool was_install_process_kill_requested(const InstallProcessRegistration& registration);

std::size_t count_registered_install_processes(InstallState& state);

struct UnkilledInstallProcess {
    std::shared_ptr<const platform::process::ProcessIdentity> process;
    std::uint32_t pid = 0;
};

// Marks every child of `kind` (any kind when absent) whose kill was not yet requested and returns them.
std::vector<UnkilledInstallProcess> take_unkilled_install_processes(InstallState& state,
                                                                    std::optional<InstallProcessKind> kind);

void kill_all_install_processes(InstallState& state);

// Closes the registry for good, kills every child and waits until all registrations ended or `timeout`
// passed.
InstallDrainReport drain_install_processes_for_shutdown(InstallState& state,
                                                        std::chrono::milliseconds timeout);

// Kills the children of core installations and waits for their registrations to end; the registry stays
// open and other children keep running.
InstallDrainReport cancel_core_install_processes(InstallState& state, std::chrono::milliseconds timeout);

}  // namespace zarn::engine::processes

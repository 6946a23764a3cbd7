/*
 * Starts child processes, records each under its own id in one locked registry, and kills them as
 * whole trees, at most once per id. A kill marks the id under the lock and signals after the lock
 * is gone, holding a share of the process identity so the pid stays reserved. A kill doesn't
 * remove the entry; the end of the registration does, so a drain waits for the owners to let go
 * and not just for the children to die. A damaged registry refuses starts, counts as empty and
 * reports each kill as requested.
 */
#include "engine/processes/install_state.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "engine/processes/shutdown_texts.hpp"

namespace zarn::engine::processes {

namespace {

using Clock = std::chrono::steady_clock;

// An absent kind matches every entry. A damaged registry gives 0, so a drain over it ends at its
// first look instead of waiting out its timeout.
std::size_t count_matching(InstallState& state, std::optional<InstallProcessKind> kind) {
    auto registry = state.registry.lock();
    if (registry.damaged()) {
        return 0;
    }
    return static_cast<std::size_t>(
        std::count_if(registry->processes.begin(), registry->processes.end(),
                      [kind](const auto& entry) { return !kind || entry.second.kind == *kind; }));
}

void kill_unkilled(InstallState& state, std::optional<InstallProcessKind> kind) {
    // The shares keep each process id reserved until its kill is done.
    for (const UnkilledInstallProcess& process : take_unkilled_install_processes(state, kind)) {
        platform::process::kill_process_tree(process.pid);
    }
}

// Repeats the kill pass every poll until no matching child is registered or the time is up.
InstallDrainReport drain_matching(InstallState& state, std::optional<InstallProcessKind> kind,
                                  std::chrono::milliseconds timeout) {
    // Counted before the first kill, so children that end quickly still show in the report. One
    // registered after this line is killed too but isn't in the number.
    const std::size_t initial_count = count_matching(state, kind);
    kill_unkilled(state, kind);
    // The clock starts after the first kill pass, so the timeout covers just the waiting.
    const Clock::time_point started = Clock::now();
    while (true) {
        const std::size_t remaining = count_matching(state, kind);
        if (remaining == 0) {
            return {initial_count, 0, false};
        }
        // Catches children registered since the last pass, which can happen while the registry
        // stays open. Those already marked are skipped, so repeating this doesn't signal a child
        // twice.
        kill_unkilled(state, kind);
        // Checked after a count and a kill pass, so even a timeout of 0 ms kills and looks once:
        // one child that stays registered gives {1, 1, true}. The wait can overrun by about one
        // poll interval.
        if (Clock::now() - started >= timeout) {
            return {initial_count, remaining, true};
        }
        std::this_thread::sleep_for(k_drain_poll_interval);
    }
}

}  // namespace

// A moved-from registration has no state and must leave the entry to its new holder. The guard
// ends before `m_state` is dropped, so the mutex is unlocked while the state still exists, even if
// this was its last owner.
InstallProcessRegistration::~InstallProcessRegistration() {
    if (!m_state) {
        return;
    }
    auto registry = m_state->registry.lock();
    if (!registry.damaged()) {
        registry->processes.erase(m_id);
        registry->kill_requested.erase(m_id);
    }
}

Result<RegisteredInstallProcess> spawn_registered_install_process(
    const std::shared_ptr<InstallState>& state, const platform::process::ProcessCommand& command,
    std::string_view label, InstallProcessKind kind) {
    // Held across the start, so a drain that sets the flag under it sees every child started before.
    auto registry = state->registry.lock();
    if (registry.damaged()) {
        return fail("Failed to lock install process registry");
    }
    if (state->shutting_down.load()) {
        return fail(std::string(k_shutdown_in_progress));
    }
    auto child = platform::process::ChildProcess::spawn(command);
    if (!child) {
        if (child.error().stage == platform::process::SpawnStage::identity) {
            return fail("Failed to retain process identity for {}: {}", label, child.error().message);
        }
        return fail("Failed to start {}: {}", label, child.error().message);
    }
    // Drawn after the start succeeded, so a failed start uses up no id and leaves no entry.
    const std::uint64_t id = state->next_id.fetch_add(1);
    registry->processes.emplace(id, RegisteredProcess{child->identity(), child->pid(), kind});
    // Identity and pid had to be read before this move. The lock is still held here, so the
    // emptied temporary must not lock again when it is destroyed; the null check in the
    // registration's destructor ensures that.
    return RegisteredInstallProcess{std::move(*child), InstallProcessRegistration(state, id)};
}

std::expected<InstallProcessPipes, std::string_view> take_install_process_pipes(
    RegisteredInstallProcess& started) {
    InstallProcessPipes pipes{started.child.take_stdout(), started.child.take_stderr()};
    // Standard output is checked first, so when both pipes are missing the error says "stdout".
    // The returned view refers to a string literal and stays valid.
    for (const auto& [pipe, stream] :
         {std::pair{&pipes.standard_output, "stdout"}, std::pair{&pipes.standard_error, "stderr"}}) {
        if (!pipe->valid()) {
            // The kill comes before the wait, which could otherwise last as long as the child
            // runs. The registration stays with the caller.
            kill_registered_install_process(started.registration);
            (void)started.child.wait();
            return std::unexpected(std::string_view(stream));
        }
    }
    return pipes;
}

bool kill_registered_install_process(const InstallProcessRegistration& registration) {
    // Declared outside the locked block so that the identity share lives on until the kill below
    // is done.
    UnkilledInstallProcess target;
    {
        auto registry = registration.state().registry.lock();
        if (registry.damaged() || registry->processes.empty()) {
            return false;
        }
        const auto found = registry->processes.find(registration.id());
        // The insert runs only for a registered id, which keeps `kill_requested` a subset of the
        // entries. Its result picks the one caller that may kill.
        if (found == registry->processes.end() ||
            !registry->kill_requested.insert(registration.id()).second) {
            return false;
        }
        target = {found->second.process, found->second.pid};
    }
    platform::process::kill_process_tree(target.pid);
    return true;
}

bool was_install_process_kill_requested(const InstallProcessRegistration& registration) {
    auto registry = registration.state().registry.lock();
    return registry.damaged() || registry->kill_requested.contains(registration.id());
}

std::size_t count_registered_install_processes(InstallState& state) {
    return count_matching(state, std::nullopt);
}

// Marking and collecting happen under one lock, so two concurrent callers never get the same
// child. With child 1 a core install and child 2 another run, asking for core installs returns 1
// and marks it; asking again returns nothing, and asking for any kind then returns just 2.
std::vector<UnkilledInstallProcess> take_unkilled_install_processes(InstallState& state,
                                                                    std::optional<InstallProcessKind> kind) {
    std::vector<UnkilledInstallProcess> taken;
    auto registry = state.registry.lock();
    if (registry.damaged()) {
        return taken;
    }
    for (const auto& [id, process] : registry->processes) {
        if ((!kind || process.kind == *kind) && registry->kill_requested.insert(id).second) {
            taken.push_back({process.process, process.pid});
        }
    }
    return taken;
}

// Neither waits nor closes the registry, so later starts still succeed.
void kill_all_install_processes(InstallState& state) {
    kill_unkilled(state, std::nullopt);
}

InstallDrainReport drain_install_processes_for_shutdown(InstallState& state,
                                                        std::chrono::milliseconds timeout) {
    {
        // Set under the lock, also a damaged one: a start holding the lock has then either registered its
        // child already or sees the flag.
        auto registry = state.registry.lock();
        state.shutting_down.store(true);
    }
    // The lock must be released by now, since each pass of the drain takes it again.
    return drain_matching(state, std::nullopt, timeout);
}

InstallDrainReport cancel_core_install_processes(InstallState& state, std::chrono::milliseconds timeout) {
    // The shutdown flag stays untouched, so a core installation started during the wait is
    // registered and then killed by a later pass.
    return drain_matching(state, InstallProcessKind::core_install, timeout);
}

}  // namespace zarn::engine::processes
